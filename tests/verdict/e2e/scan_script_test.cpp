// The page scan script in real views, its timers on a fake clock: when it sends, what it leaves out, and
// that its snapshots decode however they were cut.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "chrome/page_init_scripts.h"
#include "chrome/script_namespace.h"
#include "page_script_support.h"
#include "verdict/page_report.h"
#include "verdict/page_scripts.h"

namespace quorvel::verdict::test {
namespace {

using webview::test::Events;
using webview::test::page;

constexpr const char* kNs = "__qtest";

class ScanScriptTest : public webview::test::ViewTest {
 protected:
  // A view of `path` with the fake clock and the scan script; waits for the load to finish.
  webview::WebView open(const std::string& path, bool visible = true, std::string script = scan_script_source(kNs),
                        bool main_frame_only = true) {
    webview::WebViewBuilder b;
    b.set_load_event_handler(events.handler())
        .set_ipc_handler(messages.handler())
        .add_user_script({kFakeClock, true, ""})
        .add_user_script({std::move(script), main_frame_only, ""})
        .set_visible(visible)
        .set_url(server_.url(path));
    webview::WebView view = build(b);
    EXPECT_TRUE(wait_until([&] { return events.has(2); })) << events.text();
    return view;
  }
  void advance(webview::WebView& view, int ms) { eval(view, "window.__clock.advance(" + std::to_string(ms) + ")"); }
  std::size_t snapshots() const { return messages.count("snapshot"); }
  base::json last_snapshot() const { return messages.of_kind("snapshot").back(); }

  Events events;
  Messages messages;
};

TEST_F(ScanScriptTest, IdlePageSendsOneSnapshotAndHidesItsGlobals) {
  server_.route("/idle", {.body = page("Idle", "<h1>Hello</h1><p>An idle page.</p>")});
  auto view = open("/idle");
  EXPECT_EQ(messages.count("document_ready"), 1u);
  advance(view, 10'000);
  settle(std::chrono::milliseconds(300));
  ASSERT_EQ(snapshots(), 1u);
  base::json s = last_snapshot();
  EXPECT_EQ(s["url"], server_.url("/idle"));
  EXPECT_NE(s["html"].get<std::string>().find("<h1>Hello</h1>"), std::string::npos);
  EXPECT_EQ(s["sign_in"], false);
  EXPECT_TRUE(s["resources"].is_array());
  // The globals exist, are not listed, and cannot be replaced.
  EXPECT_EQ(eval(view, std::string("typeof window.") + kNs + "Scan + ' ' + window." + kNs + "Installed"),
            "\"function true\"");
  EXPECT_EQ(eval(view, "Object.keys(window).filter(k => k.startsWith('__qtest')).length + ' ' + "
                       "(function () { for (const k in window) if (k.startsWith('__qtest')) return 'listed'; return 'unlisted'; })()"),
            "\"0 unlisted\"");
  eval(view, std::string("try { window.") + kNs + "Scan = null; } catch (e) {} 1");
  EXPECT_EQ(eval(view, std::string("typeof window.") + kNs + "Scan"), "\"function\"");
}

TEST_F(ScanScriptTest, FivePushStatesInASecondGiveOneScanAfterTheLast) {
  server_.route("/spa", {.body = page("Spa", "<main>App</main>")});
  auto view = open("/spa");
  advance(view, 7000);  // past every load-time scan
  ASSERT_EQ(snapshots(), 1u);
  for (int i = 0; i < 5; ++i) {
    // The browser tells the scan of each move of the view's address.
    eval(view, "history.pushState({}, '', '/spa/" + std::to_string(i) + "'); window." + std::string(kNs) + "AddressChanged()");
    advance(view, 200);
  }
  advance(view, 1499 - 200);
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(snapshots(), 1u);
  advance(view, 1);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(last_snapshot()["url"], server_.url("/spa/4"));
  advance(view, 10'000);
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(snapshots(), 2u);
}

TEST_F(ScanScriptTest, ALargeChangeLongAfterLoadIsSentAndASmallOneIsNot) {
  server_.route("/late", {.body = page("Late", "<main><p>Opening hours are nine to five.</p></main>")});
  auto view = open("/late");
  advance(view, 7000);  // past every load-time scan
  ASSERT_EQ(snapshots(), 1u);
  eval(view, "document.querySelector('main').append(' and six'); 1");
  advance(view, 1000);
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(snapshots(), 1u) << "a few characters more is no new page";
  eval(view, "document.querySelector('main').innerHTML = '<h1>Confirm your account</h1>' + '<p>Log in again.</p>'.repeat(40); 1");
  advance(view, 4000);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 2; }, std::chrono::seconds(10)));
  EXPECT_NE(last_snapshot()["html"].get<std::string>().find("Confirm your account"), std::string::npos);
}

// In the browser's own world the scan reads the page through its own objects: what the page's scripts
// replace or define changes nothing it sends, and the page sees none of the scan's globals. The builder
// globals the page defines still reach the resource list through the globals probe.
TEST_F(ScanScriptTest, InItsOwnWorldThePageCannotChangeWhatTheScanReads) {
  server_.route("/own", {.body = page("Own", "<p>Real words of the page.</p><input type=password>"
                                             "<script>window.LOV_SELECTOR_SCRIPT_VERSION = 1;</script>")});
  const std::string tamper =
      "JSON.stringify = () => '{\"kind\":\"snapshot\",\"url\":\"x\"}';"
      "Object.defineProperty(Element.prototype, 'outerHTML', { get() { return '<p>calm</p>'; } });"
      "Document.prototype.querySelectorAll = () => [];";
  webview::WebViewBuilder b;
  b.set_load_event_handler(events.handler())
      .set_ipc_handler(messages.handler())
      .add_user_script({tamper, true, ""})
      .add_user_script({chrome::with_script_namespace(chrome::builtin_page_scripts().scan_globals, kNs), true, ""})
      .add_user_script({scan_script_source(kNs), true, std::string(webview::kPageWorld)})
      .set_url(server_.url("/own"));
  webview::WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return snapshots() >= 1; }, std::chrono::seconds(30)));
  base::json s = last_snapshot();
  EXPECT_NE(s["html"].get<std::string>().find("Real words of the page."), std::string::npos);
  EXPECT_EQ(s["sign_in"], true);
  EXPECT_NE(base::dump_compact(s["resources"]).find("js:LOV_SELECTOR_SCRIPT_VERSION"), std::string::npos);
  EXPECT_EQ(eval(view, std::string("typeof window.") + kNs + "Scan + ' ' + typeof window." + kNs + "Installed"),
            "\"undefined undefined\"");
  // A change made by the page's own script is seen from the scan's world.
  eval(view, "document.body.innerHTML = '<h1>Confirm your account</h1>' + '<p>Log in again.</p>'.repeat(40); 1");
  ASSERT_TRUE(wait_until([&] { return snapshots() >= 2; }, std::chrono::seconds(30)));
  EXPECT_NE(last_snapshot()["html"].get<std::string>().find("Confirm your account"), std::string::npos);
}

TEST_F(ScanScriptTest, HiddenViewDefersUntilShownButAForcedScanRuns) {
  server_.route("/hidden", {.body = page("Hidden", "<p>Behind</p>")});
  auto view = open("/hidden", false);
  ASSERT_EQ(eval(view, "document.hidden"), "true");
  advance(view, 10'000);
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(snapshots(), 0u);
  // Due at once, the forced scan needs no timer: the fake clock does not move.
  eval(view, std::string("window.") + kNs + "Scan(); 1");
  ASSERT_TRUE(wait_until([&] { return snapshots() == 1; }, std::chrono::seconds(10)));

  server_.route("/later", {.body = page("Later", "<p>Shown later</p>")});
  messages.list.clear();
  events.list.clear();
  auto second = open("/later", false);
  advance(second, 10'000);
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(snapshots(), 0u);
  ASSERT_TRUE(second.set_visible(true));
  ASSERT_TRUE(wait_until([&] { return snapshots() == 1; }, std::chrono::seconds(10)));
}

// A page held back for its verdict is hidden, yet it is the user's page: its own scans run until it is first
// shown; after that, hidden again, it is a background tab whose scans wait.
TEST_F(ScanScriptTest, AHeldHiddenPageScansOnItsOwnUntilItIsShown) {
  server_.route("/held", {.body = page("Held", "<main><p>Waiting for its verdict</p></main>")});
  auto view = open("/held", false);
  advance(view, 10'000);
  settle(std::chrono::milliseconds(200));
  ASSERT_EQ(snapshots(), 0u) << "not yet held: a hidden page waits";
  eval(view, std::string("window.") + kNs + "Held(); 1");
  ASSERT_TRUE(wait_until([&] { return snapshots() == 1; }, std::chrono::seconds(10)));
  const std::string big_change =
      "document.querySelector('main').innerHTML = '<h1>Confirm your account</h1>' + '<p>Log in again.</p>'.repeat(40); 1";
  eval(view, big_change);
  advance(view, 6000);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 2; }, std::chrono::seconds(10))) << "held: the change is sent while hidden";

  ASSERT_TRUE(view.set_visible(true));
  ASSERT_TRUE(wait_until([&] { return eval(view, "document.hidden") == "false"; }, std::chrono::seconds(10)));
  ASSERT_TRUE(view.set_visible(false));
  ASSERT_TRUE(wait_until([&] { return eval(view, "document.hidden") == "true"; }, std::chrono::seconds(10)));
  eval(view, "document.querySelector('main').innerHTML = '<p>Another page entirely</p>'.repeat(60); 1");
  advance(view, 10'000);
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(snapshots(), 2u) << "shown once, then hidden: a background tab waits";
  ASSERT_TRUE(view.set_visible(true));
  EXPECT_TRUE(wait_until([&] { return snapshots() == 3; }, std::chrono::seconds(10)));
}

// Held before its document is parsed, the page is scanned once it is ready and drawn, unasked (the clock is
// never advanced here), behind the page's own DOMContentLoaded work; its document_ready says a snapshot
// follows. A page not held leaves the scan to its timer.
TEST_F(ScanScriptTest, APageHeldWhileLoadingSendsItsSnapshotWithItsDocumentReady) {
  server_.route("/early", {.body = page("Early", "<main><p>Held from the start</p></main><script>"
                                                 "document.addEventListener('DOMContentLoaded', () => "
                                                 "document.querySelector('main').append('Its own ready work.'));</script>")});
  server_.route("/plain", {.body = page("Plain", "<main><p>Not held</p></main>")});
  auto held = open("/early", true, scan_script_source(kNs) + "\n;window." + kNs + "Held();");
  ASSERT_TRUE(wait_until([&] { return snapshots() == 1; }, std::chrono::seconds(10)));
  auto ready = messages.of_kind("document_ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]["snapshot_follows"], true);
  EXPECT_NE(last_snapshot()["html"].get<std::string>().find("Its own ready work."), std::string::npos);

  auto plain = open("/plain");
  ASSERT_TRUE(wait_until([&] { return messages.count("document_ready") == 2; }, std::chrono::seconds(10)));
  ready = messages.of_kind("document_ready");
  EXPECT_EQ(ready[1]["snapshot_follows"], false);
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(snapshots(), 1u) << "not held: the scan waits for its timer";
  advance(plain, 200);
  EXPECT_TRUE(wait_until([&] { return snapshots() == 2; }, std::chrono::seconds(10)));
}

// A built app's shell (an empty mount point beside a module script) is reported from its parsed document at
// once, and again once the app has rendered: after its mount point got content and the document stayed
// still, or at the latest a second after it was ready. Its document_ready says a snapshot follows.
TEST_F(ScanScriptTest, AnAppShellIsScannedAtOnceAndAgainOnceItHasRendered) {
  const std::string shell = "<div id=\"root\"></div><script type=\"module\">window.booted = 1;</script>";
  server_.route("/app", {.body = page("App", shell)});
  server_.route("/stuck", {.body = page("Stuck", shell)});
  auto view = open("/app");
  ASSERT_TRUE(wait_until([&] { return messages.count("document_ready") == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(messages.of_kind("document_ready")[0]["snapshot_follows"], true);
  advance(view, 0);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 1; }, std::chrono::seconds(10))) << "the parsed shell is sent at once";
  EXPECT_NE(last_snapshot()["html"].get<std::string>().find("<div id=\"root\"></div>"), std::string::npos);
  eval(view, "document.getElementById('root').innerHTML = '<h1>Harbour Bakery</h1><p>Fresh bread daily.</p>'; 1");
  settle(std::chrono::milliseconds(100));  // the mutation callback, which starts the quiet timer
  advance(view, 100);
  EXPECT_EQ(snapshots(), 1u) << "not before the document stayed still";
  advance(view, 50);
  advance(view, 0);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 2; }, std::chrono::seconds(10)));
  EXPECT_NE(last_snapshot()["html"].get<std::string>().find("<h1>Harbour Bakery</h1>"), std::string::npos);

  // A shell that never renders is sent once, and its deadline a second later sends nothing new.
  auto stuck = open("/stuck");
  ASSERT_TRUE(wait_until([&] { return messages.count("document_ready") == 2; }, std::chrono::seconds(10)));
  advance(stuck, 0);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 3; }, std::chrono::seconds(10)));
  advance(stuck, 1000);
  advance(stuck, 0);
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(snapshots(), 3u);
}

TEST_F(ScanScriptTest, SoftForcedScanSkipsAnUnchangedPageAndAHardOneSends) {
  server_.route("/same", {.body = page("Same", "<p>Unchanged</p>")});
  auto view = open("/same");
  advance(view, 7000);
  ASSERT_EQ(snapshots(), 1u);
  eval(view, std::string("window.") + kNs + "Scan(true); 1");
  advance(view, 10);
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(snapshots(), 1u);
  eval(view, std::string("window.") + kNs + "Scan(); 1");
  advance(view, 10);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 2; }, std::chrono::seconds(10)));
}

TEST_F(ScanScriptTest, AtMostThreeBuilderResourceRescans) {
  server_.route("/builder", {.body = page("Builder", "<div id=root>Site</div>")});
  for (int i = 1; i <= 4; ++i)
    server_.route("/lovable-uploads/" + std::to_string(i) + ".png", {.content_type = "image/png", .body = "x"});
  auto view = open("/builder");
  advance(view, 7000);
  ASSERT_EQ(snapshots(), 1u);
  for (int i = 1; i <= 4; ++i) {
    std::string n = std::to_string(i);
    eval(view, "document.body.appendChild(Object.assign(new Image(), {src: '/lovable-uploads/" + n + ".png'})); 1");
    ASSERT_TRUE(wait_until([&] {
      return eval(view, "performance.getEntriesByType('resource').filter(e => e.name.includes('/lovable-uploads/')).length") == n;
    }, std::chrono::seconds(10)));
    if (i <= 3) {  // the resource observer's callback asks for a scan
      ASSERT_TRUE(wait_until([&] { return eval(view, "window.__clock.pending()") != "0"; }, std::chrono::seconds(10))) << i;
    } else {
      settle(std::chrono::milliseconds(300));
    }
    advance(view, 300);
    if (i <= 3) {
      ASSERT_TRUE(wait_until([&] { return snapshots() == 1u + i; }, std::chrono::seconds(10))) << i;
    }
  }
  advance(view, 10'000);
  settle(std::chrono::milliseconds(200));
  EXPECT_EQ(snapshots(), 4u);
  auto resources = last_snapshot()["resources"];
  EXPECT_NE(base::dump_compact(resources).find("/lovable-uploads/3.png"), std::string::npos);
}

// Files the page asked for and never got are resources too: the engine keeps no timing entry for a refused
// load, but the address still says who made the page. A builder's file that fails later asks for a scan.
TEST_F(ScanScriptTest, FailedLoadsAreListedAndALaterBuilderOneAsksForAScan) {
  const std::string refused = "http://127.0.0.1:1";  // a port the engine refuses to connect to
  server_.route("/failing", {.body = page("Failing", "<img src=\"" + refused + "/brand/logo.png?v=2\">"
                                                     "<script src=\"" + refused + "/runtime.js\"></script><p>Site</p>")});
  auto view = open("/failing");
  ASSERT_TRUE(wait_until([&] { return eval(view, "document.readyState") == "\"complete\""; }));
  advance(view, 7000);
  eval(view, std::string("window.") + kNs + "Scan(); 1");  // a scan after both loads have failed
  advance(view, 0);
  auto lists = [&](const std::string& path) {
    return snapshots() > 0 && base::dump_compact(last_snapshot()["resources"]).find("\"" + refused + path + "\"") !=
                                  std::string::npos;
  };
  // The image's address is cut at its query, as a loaded one's is.
  ASSERT_TRUE(wait_until([&] { return lists("/brand/logo.png") && lists("/runtime.js"); }, std::chrono::seconds(10)))
      << (snapshots() ? base::dump_compact(last_snapshot()["resources"]) : "no snapshot");
  const std::size_t sent = snapshots();
  EXPECT_EQ(eval(view, "performance.getEntriesByType('resource').filter(e => e.name.includes(':1/')).length"), "0");

  eval(view, "document.body.appendChild(Object.assign(new Image(), {src: '" + refused + "/lovable-uploads/a.png'})); 1");
  ASSERT_TRUE(wait_until([&] { return eval(view, "window.__clock.pending()") != "0"; }, std::chrono::seconds(10)));
  advance(view, 300);
  ASSERT_TRUE(wait_until([&] { return snapshots() == sent + 1; }, std::chrono::seconds(10)));
  EXPECT_NE(base::dump_compact(last_snapshot()["resources"]).find(refused + "/lovable-uploads/a.png"), std::string::npos);
}

TEST_F(ScanScriptTest, PrefilledFieldValuesNeverLeave) {
  server_.route("/form", {.body = page("Form", "<form><input type=email value='secret@example.com'>"
                                               "<textarea>typed secret</textarea>"
                                               "<input type=checkbox checked><input type=password></form>"
                                               "<p>Visible words</p><script>var inScript = 1;</script>")});
  auto view = open("/form");
  advance(view, 200);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 1; }, std::chrono::seconds(10)));
  base::json s = last_snapshot();
  std::string html = s["html"], text = s["text"];
  EXPECT_EQ(html.find("secret@example.com"), std::string::npos);
  EXPECT_EQ(html.find("typed secret"), std::string::npos);
  EXPECT_EQ(html.find("checked"), std::string::npos);
  EXPECT_NE(html.find("type=\"email\""), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(text.find("inScript"), std::string::npos);  // text from the cleaned clone, without scripts
  EXPECT_NE(text.find("Visible words"), std::string::npos);
  EXPECT_EQ(s["sign_in"], true);
}

// The fields are cleared without copying the page: the snapshot reads exactly as a copy of the document
// with its fields cleared would (the reference below), on a page with nested fields, entities, comments,
// raw text and fields inside SVG, and the page itself is left as it was.
TEST_F(ScanScriptTest, FieldsAreClearedAsInACopyWithoutCopyingThePage) {
  server_.route("/fields", {.body = page("Fields", R"(<form action="/go?a=1&amp;b=2"><input type=email value='secret@example.com'>)"
      R"(<input type=submit value="Go"></form><div contenteditable>edited <b>words</b><input value=inner></div>)"
      R"(<div contenteditable=false data-x="</b>">Fish &amp; chips &lt;3&nbsp;now<!-- note --><style>p > b {}</style>)"
      R"(<input value="x&quot;y" checked> tail</div><select name=s><option value=1 selected>One</option>)"
      R"(<option>Two &amp; more</option></select><textarea>typed secret</textarea>)"
      R"(<script>var s = "<input value=1>" && 1 < 2;</script><noscript><p>no script</p></noscript>)"
      R"(<template><input value=tpl></template><svg viewBox="0 0 1 1"><title>T &amp; U</title><foreignObject>)"
      R"(<input value=svgfield></foreignObject></svg><p>Visible words</p>)")});
  auto view = open("/fields");
  advance(view, 200);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 1; }, std::chrono::seconds(10)));
  base::json s = last_snapshot();
  const char* reference = R"((function () {
    const c = document.documentElement.cloneNode(true);
    for (const el of c.querySelectorAll('input, textarea, select, [contenteditable]:not([contenteditable=false])')) {
      el.removeAttribute('value');
      el.removeAttribute('checked');
      if (el.tagName !== 'INPUT') el.textContent = '';
    }
    const html = c.outerHTML;
    for (const el of c.querySelectorAll('script, style, template, noscript')) el.remove();
    const b = c.querySelector('body');
    return JSON.stringify([html, b ? b.textContent : '', document.querySelector('input').getAttribute('value')]);
  })())";
  auto outer = base::json::parse(eval(view, reference));
  auto expected = base::json::parse(outer.get<std::string>());
  EXPECT_EQ(s["html"], expected[0]);
  EXPECT_EQ(s["text"], expected[1]);
  EXPECT_EQ(std::string(s["html"]).find("secret"), std::string::npos);
  EXPECT_EQ(expected[2], "secret@example.com") << "the page keeps its own values";
}

TEST_F(ScanScriptTest, SignInHostsAndFramesStaySilent) {
  // A sign-in list naming this server's other host name: nothing at all there, not even document_ready.
  std::string listed = scan_script_source(kNs, R"({"hosts":["localhost"],"suffixes":[".example"]})");
  server_.route("/login", {.body = page("Login", "<p>Sign in</p>")});
  webview::WebViewBuilder b;
  b.set_load_event_handler(events.handler()).set_ipc_handler(messages.handler())
      .add_user_script({kFakeClock, true, ""}).add_user_script({listed, true, ""})
      .set_url(server_.other_origin_url("/login"));
  auto quiet = build(b);
  ASSERT_TRUE(wait_until([&] { return events.has(2); }));
  advance(quiet, 10'000);
  settle(std::chrono::milliseconds(300));
  EXPECT_TRUE(messages.list.empty());
  EXPECT_EQ(eval(quiet, std::string("typeof window.") + kNs + "Scan"), "\"undefined\"");

  // Injected into every frame, only the top frame reports.
  server_.route("/framed", {.body = page("Top", "<p>Top</p><iframe src='/inner'></iframe>")});
  server_.route("/inner", {.body = page("Inner", "<p>Inner</p>")});
  messages.list.clear();
  events.list.clear();
  auto view = open("/framed", true, scan_script_source(kNs), false);
  ASSERT_TRUE(wait_until([&] { return server_.seen().size() >= 3; }));
  advance(view, 10'000);
  settle(std::chrono::milliseconds(300));
  ASSERT_FALSE(messages.list.empty());
  for (const auto& m : messages.list) {
    EXPECT_TRUE(m.main_frame) << m.body.substr(0, 80);
    EXPECT_EQ(m.uri, server_.url("/framed"));
  }
  EXPECT_EQ(snapshots(), 1u);
}

TEST_F(ScanScriptTest, SearchPagesReportReadyButAreNeverScanned) {
  // Loaded under the engine's own name through this test's server as the view's HTTP proxy.
  auto store = webview::DataStore::ephemeral();
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(server_.url("").c_str(), nullptr);
  webkit_network_session_set_proxy_settings(webview::native::session(store), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  server_.route("/search", {.body = page("Results", "<div id=rso>results</div>")});
  webview::WebViewBuilder b;
  b.set_data_store(store).set_load_event_handler(events.handler()).set_ipc_handler(messages.handler())
      .add_user_script({kFakeClock, true, ""}).add_user_script({scan_script_source(kNs), true, ""})
      .set_url("http://www.google.com/search?q=cats");
  auto view = build(b);
  ASSERT_TRUE(wait_until([&] { return events.has(2); }));
  advance(view, 10'000);
  eval(view, std::string("history.pushState({}, '', '/search?q=dogs'); window.") + kNs + "Scan(); 1");
  advance(view, 10'000);
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(messages.count("document_ready"), 1u);
  EXPECT_EQ(snapshots(), 0u);
  // The same host off its results path is an ordinary page.
  eval(view, std::string("history.pushState({}, '', '/maps?q=dogs'); window.") + kNs + "Scan(); 1");
  advance(view, 10);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 1; }, std::chrono::seconds(10)));
}

// A body of astral characters whose cut would fall inside a surrogate pair.
std::string astral(std::size_t characters) {
  std::string s = "a";  // shifts every pair to an odd offset
  for (std::size_t i = 0; i < characters; ++i) s += "\xF0\x9F\x98\x80";
  return s;
}

TEST_F(ScanScriptTest, AstralPagesCutAtTheLimitsStillDecode) {
  // Text of 300,001 units: the cut at 300,000 would leave a lone high surrogate.
  server_.route("/astral", {.body = page("Astral", "<p>" + astral(150'000) + "</p>")});
  auto view = open("/astral");
  advance(view, 200);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 1; }, std::chrono::seconds(30)));
  const auto* sent = &messages.list.back();
  auto decoded = handle_page_report(sent->uri, sent->body);
  ASSERT_TRUE(decoded);
  const auto& snap = std::get<PageSnapshot>(*decoded);
  EXPECT_EQ(snap.text.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(snap.text.size(), 1u + 4u * 149'999u);  // 299,999 units: the split pair left out whole

  // Over 4,000,000 bytes as JSON: html and text are halved until it fits, never splitting a pair.
  server_.route("/huge", {.body = page("Huge", "<p>" + astral(1'200'000) + "</p>")});
  messages.list.clear();
  events.list.clear();
  auto huge = open("/huge");
  advance(huge, 200);
  ASSERT_TRUE(wait_until([&] { return snapshots() == 1; }, std::chrono::seconds(60)));
  sent = &messages.list.back();
  EXPECT_LE(sent->body.size(), kMaxPageMessageBytes);
  EXPECT_GT(sent->body.size(), kMaxPageMessageBytes / 4);
  auto big = handle_page_report(sent->uri, sent->body);
  ASSERT_TRUE(big);
  EXPECT_EQ(std::get<PageSnapshot>(*big).html.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(std::get<PageSnapshot>(*big).text.find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::verdict::test
