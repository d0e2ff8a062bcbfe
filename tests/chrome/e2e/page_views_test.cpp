// Page web views for real under Xvfb, with pages from a loopback server: the scripts and their order, the
// message guard, key tokens, pop-ups, the shared private store and the rounded corners (reserved keys typed
// into a page are under tests/chrome/serial).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <set>

#include "app/once_values.h"
#include "base/json.h"
#include "chrome/fake_page_events.h"
#include "chrome/page_init_scripts.h"
#include "chrome/page_view_factory.h"
#include "chrome/shortcuts.h"
#include "test_support/run_process.h"
#include "webview/e2e/e2e_support.h"
#include "chrome/e2e/page_views_fixture.h"

namespace quorvel::chrome {
namespace {

using namespace webview;
using webview::test::page;
using webview::test::Reply;
using webview::test::settle;
using webview::test::wait_until;
using FakeEvents = chrome::test::FakePageEvents;
using test::FakeTabHost;
using test::PageViews;

PageScriptTexts order_texts() {
  PageScriptTexts t;
  auto push = [](std::string n) { return "(window.__quorvelOrder = window.__quorvelOrder || []).push('" + n + "');"; };
  static std::vector<std::string> keep;
  keep = {push("1"), push("2"), push("3"), push("4"), push("5"), push("6"),
          "(window.__quorvelOrder = window.__quorvelOrder || []).push('k' + /^[0-9a-f]{32}$/.test(/*@KEYTOKEN@*/null));"};
  t.page_scan = keep[0];
  t.content_filter = keep[1];
  t.search_labels = keep[2];
  t.tab = keep[3];
  t.highlight_bar = keep[4];
  t.dialog_recorder = keep[5];
  t.shortcuts = keep[6];
  return t;
}

TEST_F(PageViews, ScriptsRunInOrderInTheMainFrameOnly) {
  server_.route("/frame", {.body = page("Frame")});
  server_.route("/", {.body = page("Top", "<iframe src='/frame'></iframe>")});
  for (bool agent : {false, true}) {
    auto f = factory(order_texts(), agent);
    TabId tab = agent ? 2 : 1;
    WebView view = open(f, tab, server_.url("/"));
    // The browser's world holds the reporting scripts and the token; the page's own world only the agent's
    // dialog recorder.
    EXPECT_EQ(eval_own(view, "JSON.stringify(window['" + ns + "Order'])"),
              R"("[\"1\",\"2\",\"3\",\"4\",\"5\",\"ktrue\"]")");
    EXPECT_EQ(eval(view, "JSON.stringify(window['" + ns + "Order'] || null)"), agent ? R"("[\"6\"]")" : R"("null")");
    ASSERT_TRUE(wait_until([&] { return eval(view, "document.querySelector('iframe').contentDocument.readyState") == "\"complete\""; }));
    EXPECT_EQ(eval_own(view, "typeof document.querySelector('iframe').contentWindow['" + ns + "Order']"), "\"undefined\"");
    EXPECT_EQ(eval(view, "Object.getOwnPropertyNames(window).some(k => k.startsWith('__quorvel'))"), "false");
  }
}

TEST_F(PageViews, BuiltInScriptsInstallUnderTheNamespaceAndReport) {
  server_.route("/", {.body = page("Plain")});
  auto f = factory();
  for (const auto& s : f->scripts) EXPECT_EQ(s.find("__quorvel"), std::string::npos);
  WebView view = open(f, 1, server_.url("/"));
  EXPECT_EQ(eval_own(view, "typeof window['" + ns + "Tab'] + ' ' + typeof window['" + ns + "Keys']"), "\"boolean boolean\"");
  EXPECT_EQ(eval(view, "typeof window['" + ns + "Tab'] + ' ' + typeof window['" + ns + "Keys']"), "\"undefined undefined\"");
  EXPECT_EQ(eval(view, "Object.getOwnPropertyNames(window).some(k => k.startsWith('__quorvel'))"), "false");
  // The tab script names the page's icon a second after the page settles.
  ASSERT_TRUE(wait_until([&] { return !bodies(1, "favicon").empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(base::json::parse(bodies(1, "favicon")[0])["href"], server_.url("/favicon.ico"));
  // A window opened by script that closes itself says so.
  eval(view, "Object.defineProperty(window, 'opener', {value: {}}); window.close(); 1");
  ASSERT_TRUE(wait_until([&] { return !bodies(1, "close_self").empty(); }));
}

TEST_F(PageViews, TheFortyFirstMessageInASecondAndTheThirdLargeOneAreDropped) {
  server_.route("/", {.body = page("Busy")});
  auto f = factory(PageScriptTexts{});
  WebView view = open(f, 1, server_.url("/"));
  eval_own(view, "for (let i = 0; i < 45; i++) window.ipc.postMessage(JSON.stringify({kind: 'n', i})); 1");
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(bodies(1, "n").size(), 40u);
  settle(std::chrono::milliseconds(1000));
  eval_own(view, "const pad = 'x'.repeat(70000); for (let i = 0; i < 4; i++) window.ipc.postMessage(JSON.stringify({kind: 'big', pad})); 1");
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(bodies(1, "big").size(), 2u);
}

TEST_F(PageViews, OnlyThisViewsTokenMakesAShortcut) {
  server_.route("/", {.body = page("Token")});
  PageScriptTexts texts;
  static const std::string leak = "window.ipc.postMessage(JSON.stringify({kind: 'leak', token: /*@KEYTOKEN@*/null}));";
  texts.shortcuts = leak;
  auto f = factory(texts);
  WebView a = open(f, 1, server_.url("/"));
  WebView b = open(f, 2, server_.url("/"));
  ASSERT_TRUE(wait_until([&] { return !bodies(1, "leak").empty() && !bodies(2, "leak").empty(); }));
  std::string ta = base::json::parse(bodies(1, "leak")[0])["token"];
  std::string tb = base::json::parse(bodies(2, "leak")[0])["token"];
  EXPECT_NE(ta, tb);
  auto post = [](const std::string& token, const std::string& action) {
    return "window.ipc.postMessage(JSON.stringify({kind: 'shortcut', token: '" + token + "', action: '" + action + "'})); 1";
  };
  auto send = [&](const std::string& token) { eval_own(b, post(token, "close_tab")); };
  std::string upper = tb;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  send(ta);
  send(upper);
  settle(std::chrono::milliseconds(300));
  EXPECT_TRUE(events->shortcuts.empty());
  EXPECT_EQ(bodies(2, "shortcut").size(), 2u);
  // The very token, posted by the page's own scripts, is no key press; it arrives before the next one.
  eval(b, post(tb, "new_tab"));
  send(tb);
  ASSERT_TRUE(wait_until([&] { return !events->shortcuts.empty(); }));
  ASSERT_EQ(events->shortcuts.size(), 1u);
  EXPECT_EQ(events->shortcuts[0].tab, 2u);
  EXPECT_EQ(events->shortcuts[0].action, static_cast<int>(ShortcutAction::CloseTab));
}

TEST_F(PageViews, PopupsAreCheckedLimitedAndAdoptedAfterTheirOpener) {
  server_.route("/", {.body = page("Opener")});
  server_.route("/target", {.body = page("Target")});
  server_.route("/eager", {.body = page("Eager", "<script>window.open('/target');</script>")});
  auto f = factory(PageScriptTexts{});
  // Without a user gesture the engine opens nothing (its default, kept).
  WebView eager = open(f, 3, server_.url("/eager"));
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(f->pending_popup_count(), 0u);
  EXPECT_TRUE(events->waiting.empty());
  WebView opener = open(f, 1, server_.url("/"));
  auto try_open = [&](const std::string& address) {
    std::size_t before = f->pending_popup_count();
    eval(opener, "window.open(" + base::json(address).dump() + "); 1");
    settle(std::chrono::milliseconds(200));
    return f->pending_popup_count() > before;
  };
  EXPECT_FALSE(try_open("javascript:void(0)"));
  EXPECT_FALSE(try_open("file:///etc/hostname"));
  std::string long_url = server_.url("/target?") + std::string(2049 - server_.url("/target?").size(), 'q');
  ASSERT_EQ(long_url.size(), 2049u);
  EXPECT_FALSE(try_open(long_url));
  EXPECT_TRUE(events->blocked.empty());  // refused addresses give no notice
  EXPECT_TRUE(try_open("about:blank"));
  EXPECT_TRUE(try_open(server_.url("/target")));
  EXPECT_TRUE(try_open(long_url.substr(0, 2048)));
  EXPECT_FALSE(try_open(server_.url("/target")));  // the fourth in 10 seconds
  EXPECT_EQ(events->blocked, std::vector<TabId>{1});
  EXPECT_EQ(events->waiting, (std::vector<uint64_t>{1, 1, 1}));

  FakeTabHost host;
  host.urls[1] = server_.url("/");
  popup_blocked_notice(host, 1);
  popup_blocked_notice(host, 77);
  ASSERT_EQ(host.messages.size(), 2u);
  EXPECT_EQ(host.messages[0], base::json::parse(R"({"type":"toast","text":"Blocked pop-ups from 127.0.0.1","level":"info"})"));
  EXPECT_EQ(host.messages[1]["text"], "Blocked pop-ups from this page");
  host.messages.clear();

  host.current = 9;
  host.instances.insert(9);
  adopt_pending_popups(*f, host);
  EXPECT_EQ(host.current, 9u);  // back in the instance that was current
  EXPECT_EQ(f->pending_popup_count(), 0u);
  ASSERT_EQ(host.inserted.size(), 3u);
  for (const auto& i : host.inserted) {
    EXPECT_EQ(i.opener, std::optional<TabId>(1));
    EXPECT_EQ(i.after, 1u);
    EXPECT_EQ(i.popup.opener, 1u);
    EXPECT_FALSE(i.popup.is_private);
  }
  EXPECT_EQ(host.activated, std::vector<TabId>{host.inserted.back().popup.tab});
  // The engine loads the requested page into the view built for it.
  ASSERT_TRUE(wait_until([&] { return *host.inserted[1].popup.view.url() == server_.url("/target"); }));
  EXPECT_EQ(events->finished(host.inserted[1].popup.tab), true);
}

TEST_F(PageViews, TwoHundredTabsRefuseFurtherPopups) {
  server_.route("/", {.body = page("Opener")});
  auto f = factory(PageScriptTexts{});
  WebView opener = open(f, 1, server_.url("/"));
  f->set_open_tabs(199);
  eval(opener, "window.open('about:blank'); 1");
  ASSERT_TRUE(wait_until([&] { return f->pending_popup_count() == 1; }));
  eval(opener, "window.open('about:blank'); 1");
  ASSERT_TRUE(wait_until([&] { return events->too_many == 1; }));
  EXPECT_EQ(f->pending_popup_count(), 1u);

  // Adopted when the instance reached 200 meanwhile: dropped with the notice; an opener that closed meanwhile
  // leaves a tab without one.
  FakeTabHost full;
  full.tab_count = 200;
  adopt_pending_popups(*f, full);
  EXPECT_TRUE(full.inserted.empty());
  ASSERT_EQ(full.messages.size(), 1u);
  EXPECT_EQ(full.messages[0], base::json::parse(R"({"type":"toast","text":"Too many tabs open","level":"error"})"));
  EXPECT_TRUE(full.activated.empty());

  // A refused pop-up counts against its opener's limit: the next ones come from another page.
  f->set_open_tabs(2);
  WebView second = open(f, 2, server_.url("/"));
  eval(second, "window.open('about:blank'); 1");
  ASSERT_TRUE(wait_until([&] { return f->pending_popup_count() == 1; }));
  FakeTabHost closed;
  closed.tabs.clear();
  adopt_pending_popups(*f, closed);
  ASSERT_EQ(closed.inserted.size(), 1u);
  EXPECT_EQ(closed.inserted[0].opener, std::nullopt);
  EXPECT_EQ(closed.inserted[0].after, 2u);

  FakeTabHost gone;
  gone.instances = {2};
  eval(second, "window.open('about:blank'); 1");
  ASSERT_TRUE(wait_until([&] { return f->pending_popup_count() == 1; }));
  adopt_pending_popups(*f, gone);
  EXPECT_EQ(f->pending_popup_count(), 1u);  // left waiting
}

TEST_F(PageViews, PrivateViewsShareCookiesWhileOneLivesAndALaterOneStartsEmpty) {
  server_.route("/set", {.body = page("Set"), .headers = {{"Set-Cookie", "k=v; Path=/"}}});
  server_.route("/read", {.body = page("Read")});
  auto f = factory(PageScriptTexts{});
  EXPECT_FALSE(f->has_private_store());
  auto a = std::make_unique<WebView>(open(f, 1, server_.url("/set"), true));
  EXPECT_TRUE(f->has_private_store());
  auto b = std::make_unique<WebView>(open(f, 2, server_.url("/read"), true));
  EXPECT_EQ(eval(*b, "document.cookie"), "\"k=v\"");
  WebView normal = open(f, 3, server_.url("/read"));
  EXPECT_EQ(eval(normal, "document.cookie"), "\"\"");
  // A private pop-up shares the store too.
  eval(*b, "window.open('/read'); 1");
  ASSERT_TRUE(wait_until([&] { return f->pending_popup_count() == 1; }));
  auto popups = f->take_pending_popups();
  EXPECT_TRUE(popups[0].is_private);
  ASSERT_TRUE(wait_until([&] { return events->finished(popups[0].tab); }));
  EXPECT_EQ(eval(popups[0].view, "document.cookie"), "\"k=v\"");
  popups.clear();
  a.reset();
  b.reset();
  f->release_private_store();
  WebView later = open(f, 4, server_.url("/read"), true);
  EXPECT_EQ(eval(later, "document.cookie"), "\"\"");
}

TEST_F(PageViews, LoadTitleAndHeaderReportsAndDataAddressesCancelled) {
  server_.route("/", {.body = page("  A \n title  "), .headers = {{"X-Powered-By", "Engine 1"}, {"X-Other", "o"}}});
  auto f = factory(PageScriptTexts{});
  WebView view = open(f, 5, server_.url("/"));
  std::vector<int> codes;
  for (const auto& l : events->loads) codes.push_back(l.code);
  EXPECT_EQ(codes, (std::vector<int>{0, 1, 2}));
  ASSERT_TRUE(wait_until([&] { return !events->titles.empty(); }));
  EXPECT_EQ(events->titles.back(), (std::pair<TabId, std::string>{5, "A title"}));
  ASSERT_EQ(events->headers.size(), 1u);
  EXPECT_EQ(events->headers[0].origin, server_.url(""));
  EXPECT_EQ(events->headers[0].headers, (HeaderPairs{{"x-powered-by", "Engine 1"}}));
  EXPECT_FALSE(events->uris.empty());
  events->loads.clear();
  (void)view.load_url_with_headers("  DATA:text/html,<p>x</p>");
  settle();
  EXPECT_FALSE(events->finished(5));
  EXPECT_EQ(*view.url(), server_.url("/"));
  // A view built in the background waits hidden for the tab model to show it.
  auto back = build_page_webview(f, 6, false, true, PageContent::new_tab_page());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_FALSE(back->is_visible());
  EXPECT_TRUE(view.is_visible());
}

TEST_F(PageViews, CornersAreRoundedAndShowWhatLiesBeneath) {
  auto f = factory(PageScriptTexts{});
  f->page_area = {LogicalPoint{40, 40}, LogicalSize{300, 200}};
  WebViewBuilder below;
  below.set_bounds({LogicalPoint{0, 0}, LogicalSize{400, 300}})
      .set_html("<html><body style='margin:0;background:rgb(255,0,0)'></body></html>");
  WebView red = build(below);
  server_.route("/blue", {.body = "<html><body style='margin:0;background:rgb(0,0,255)'></body></html>"});
  auto view = build_page_webview(f, 2, false, false, PageContent::address(server_.url("/blue")));
  ASSERT_TRUE(view) << view.error().to_string();
  ASSERT_TRUE(wait_until([&] { return events->finished(2); }));
  auto is = [](Rgba p, int r, int g, int b) {
    return std::abs(p.r - r) < 10 && std::abs(p.g - g) < 10 && std::abs(p.b - b) < 10;
  };
  Image shot;
  int s = window().scale_factor();
  bool ok = wait_until([&] {
    auto img = window().snapshot();
    if (!img) return false;
    shot = std::move(*img);
    // Both views have painted: the page in its area, the view beneath outside it.
    return is(shot.pixel(190 * s, 140 * s), 0, 0, 255) && is(shot.pixel(10 * s, 10 * s), 255, 0, 0);
  });
  ASSERT_TRUE(ok);
  EXPECT_TRUE(is(shot.pixel(40 * s, 40 * s), 255, 0, 0));            // top-left corner: the view beneath
  EXPECT_TRUE(is(shot.pixel(339 * s, 239 * s), 255, 0, 0));          // bottom-right corner
  EXPECT_TRUE(is(shot.pixel(40 * s + 1, 140 * s), 0, 0, 255));       // the edge between the corners is the page
  EXPECT_TRUE(is(shot.pixel(190 * s, 40 * s + 1), 0, 0, 255));
  EXPECT_TRUE(is(shot.pixel(40 * s + 16, 40 * s + 16), 0, 0, 255));  // inside the arc
}

}  // namespace
}  // namespace quorvel::chrome

namespace quorvel::chrome {
namespace {

TEST_F(PageViews, EachViewKeepsItsOwnSettings) {
  server_.route("/", {.body = page("Agent")});
  auto f = factory(PageScriptTexts{});
  f->user_agent = "Mozilla/5.0 QuorvelDesktop";
  WebView a = open(f, 1, server_.url("/"));
  WebView b = open(f, 2, server_.url("/"));
  EXPECT_EQ(eval(a, "navigator.userAgent"), "\"Mozilla/5.0 QuorvelDesktop\"");
  ASSERT_TRUE(a.set_custom_user_agent("Other/1"));
  ASSERT_TRUE(a.reload());
  ASSERT_TRUE(wait_until([&] { return eval(a, "navigator.userAgent") == "\"Other/1\""; }));
  EXPECT_EQ(eval(b, "navigator.userAgent"), "\"Mozilla/5.0 QuorvelDesktop\"");
}

}  // namespace
}  // namespace quorvel::chrome

namespace quorvel::chrome {
namespace {

TEST_F(PageViews, DownloadsAreNamedAndReportedWithTheirTab) {
  server_.route("/get", {.content_type = "application/octet-stream",
                         .body = "payload",
                         .headers = {{"Content-Disposition", "attachment; filename=\"..\\\\..\\\\evil.sh\""}}});
  auto f = factory(PageScriptTexts{});
  f->instance = 4;
  auto view = build_page_webview(f, 9, true, false, PageContent::address(server_.url("/get")));
  ASSERT_TRUE(view) << view.error().to_string();
  ASSERT_TRUE(wait_until([&] { return !events->downloads_done.empty(); }));
  ASSERT_EQ(events->downloads.size(), 1u);
  EXPECT_EQ(events->downloads[0].path, downloads() / "evil.sh");
  EXPECT_EQ(events->downloads[0].tab, 9u);
  EXPECT_TRUE(events->downloads[0].is_private);
  EXPECT_TRUE(events->downloads_done[0]);
  EXPECT_FALSE(is_download_path_reserved(downloads() / "evil.sh"));
  bool download_code = false;
  for (const auto& l : events->loads) download_code |= l.tab == 9 && l.code == 5;
  EXPECT_TRUE(download_code);
}

}  // namespace
}  // namespace quorvel::chrome
