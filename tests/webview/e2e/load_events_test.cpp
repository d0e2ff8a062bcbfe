// Page-load events with their codes and addresses, the navigation filter and the header report, under a
// real WebKitGTK view.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "e2e_support.h"

namespace quorvel::webview::test {
namespace {

using LoadEventsTest = ViewTest;

// A loopback port nothing listens on.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so the port stays 0, which asks the system to pick a free one at bind.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  // bind leaves addr as it was, so the port the system picked is read back here; without this the
  // function would return 0.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // listen is never called on the socket and it is gone after this, so a connection to the port is
  // refused at once rather than left waiting. Nothing reserves the port afterwards: ask for it
  // just before use.
  close(fd);
  return ntohs(addr.sin_port);
}

// Each event is a pair of code and address: 0 for the start, 1 for the commit, 2 for the finish;
// later tests add 3 for a failure. The lists are compared whole, so an extra, missing or misplaced
// event fails too.
TEST_F(LoadEventsTest, PlainLoadStartsCommitsFinishes) {
  server_.route("/a", {.body = page("A")});
  Events ev;
  WebViewBuilder b;
  // With both an address and an HTML text only the address is loaded.
  b.set_load_event_handler(ev.handler()).set_html(page("Html")).set_url(server_.url("/a"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << ev.text();
  std::string a = server_.url("/a");
  EXPECT_EQ(ev.list, (std::vector<std::pair<int, std::string>>{{0, a}, {1, a}, {2, a}})) << ev.text();
  EXPECT_EQ(*view.url(), a);
  EXPECT_TRUE(wait_until([&] { return view.title() == "A"; }));
}

// A redirect raises code 0 again under the new address, so one load gives two starts. The commit
// and the finish carry only the address it ended at, and no 1 or 2 is expected for /from.
TEST_F(LoadEventsTest, RedirectRaisesSecondStartWithNewAddress) {
  server_.route("/from", {.redirect_to = "/to"});
  server_.route("/to", {.body = page("To")});
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_url(server_.url("/from"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << ev.text();
  std::string from = server_.url("/from"), to = server_.url("/to");
  EXPECT_EQ(ev.list, (std::vector<std::pair<int, std::string>>{{0, from}, {0, to}, {1, to}, {2, to}})) << ev.text();
}

// A response waits for its load's start to be taken only where the owner says it could hold that load
// back; any other load goes on with nobody taking its start.
TEST_F(LoadEventsTest, AResponseWaitsForItsStartOnlyWhereTheOwnerCouldHoldTheLoad) {
  server_.route("/free", {.body = page("Free")});
  server_.route("/from", {.redirect_to = "/held"});
  server_.route("/held", {.body = page("Held")});
  Events ev;
  std::vector<std::string> asked;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_main_response_waits_for_load_start(true)
      .set_load_may_be_held([&](const std::string& address) {
        asked.push_back(address);
        return address.ends_with("/held");
      })
      .set_url(server_.url("/free"));
  WebView view = build(b);
  std::string free = server_.url("/free"), from = server_.url("/from"), held = server_.url("/held");
  ASSERT_TRUE(wait_until([&] { return ev.has(2, free); })) << ev.text();
  EXPECT_EQ(asked, std::vector<std::string>{free});

  // Asked again at the redirect, with the address the load now goes to: that one waits.
  ev.list.clear();
  asked.clear();
  ASSERT_TRUE(view.load_url_with_headers(from));
  ASSERT_TRUE(wait_until([&] { return ev.has(0, held); })) << ev.text();
  // The no given for /from covers only the first leg; the yes for /held is what makes the
  // redirected load wait.
  EXPECT_EQ(asked, (std::vector<std::string>{from, held}));
  // Time for a commit that should not come to show itself; without it the next check could pass
  // merely because it ran early.
  settle();
  EXPECT_FALSE(ev.has(1)) << ev.text();
  view.take_load_start();
  ASSERT_TRUE(wait_until([&] { return ev.has(2, held); })) << ev.text();
  EXPECT_TRUE(wait_until([&] { return view.title() == "Held"; }));
}

// The owner may let a small page go on before it takes the start; a big one, or one whose response gives no
// length, waits for the start to be taken.
TEST_F(LoadEventsTest, AnUntakenStartLetsOnlyASmallResponseGoOn) {
  server_.route("/small", {.body = page("Small")});
  // The filler alone is 300,000 characters, three times the limit of 100,000 given below, so the
  // page counts as big whatever the markup around it adds.
  server_.route("/big", {.body = page("Big", std::string(300'000, 'x'))});
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_main_response_waits_for_load_start(true).set_html("<p>start</p>");
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << ev.text();
  std::string small = server_.url("/small"), big = server_.url("/big");

  ev.list.clear();
  ASSERT_TRUE(view.load_url_with_headers(big));
  ASSERT_TRUE(wait_until([&] { return ev.has(0, big); })) << ev.text();
  // The permission does not cover a response above the limit: the commit must still be missing
  // after the pause, until take_load_start lets it through.
  view.let_small_response_go_on(100'000);
  settle();
  EXPECT_FALSE(ev.has(1)) << "a big page waits: " << ev.text();
  view.take_load_start();
  ASSERT_TRUE(wait_until([&] { return ev.has(2, big); })) << ev.text();

  // Let go on after its response was kept, and before it came.
  for (bool after_response : {true, false}) {
    SCOPED_TRACE(after_response ? "after the response" : "at the start");
    // Both rounds load the same address, so events left from the first would satisfy the waits of
    // the second at once.
    ev.list.clear();
    ASSERT_TRUE(view.load_url_with_headers(small));
    ASSERT_TRUE(wait_until([&] { return ev.has(0, small); })) << ev.text();
    if (after_response) settle();
    EXPECT_FALSE(ev.has(1)) << ev.text();
    view.let_small_response_go_on(100'000);
    ASSERT_TRUE(wait_until([&] { return ev.has(2, small); })) << ev.text();
    EXPECT_TRUE(wait_until([&] { return view.title() == "Small"; }));
  }
}

// A held page whose view is put on screen at a new frame as its start is taken is parsed at that frame's
// size: its response waits for the window's layout, whether it came before the take or after it.
TEST_F(LoadEventsTest, ATakenStartLetsTheResponseGoOnOnceTheViewHasItsSize) {
  // The page's own first script tells the size it was parsed at.
  server_.route("/sized", {.body = "<!doctype html><html><head><script>document.title=innerWidth+'x'+innerHeight;"
                                   "</script></head><body>" + std::string(200'000, 'x') + "</body></html>"});
  for (bool response_first : {true, false}) {
    SCOPED_TRACE(response_first ? "the response kept before the take" : "the take at the load's start");
    Events ev;
    WebViewBuilder b;
    b.set_load_event_handler(ev.handler())
        .set_main_response_waits_for_load_start(true)
        .set_load_may_be_held([](const std::string&) { return true; })
        .set_visible(false)
        .set_bounds(ViewBounds{LogicalPoint{0, 0}, LogicalSize{300, 200}})
        .set_url(server_.url("/sized"));
    // The view is built hidden at 300x200, so a page parsed too early would put 300x200 in its
    // title instead of the size set below.
    WebView view = build(b);
    ASSERT_TRUE(wait_until([&] { return ev.has(0); })) << ev.text();
    if (response_first) settle();
    EXPECT_FALSE(ev.has(1)) << ev.text();
    // The new bounds come before the take, so the size is already asked for when the response is
    // let go. The offset 10, 20 moves the view and has no part in innerWidth or innerHeight.
    ASSERT_TRUE(view.set_bounds(ViewBounds{LogicalPoint{10, 20}, LogicalSize{520, 380}}));
    ASSERT_TRUE(view.hold());
    view.take_load_start();
    ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << ev.text();
    EXPECT_TRUE(wait_until([&] { return !view.title().empty(); }));
    EXPECT_EQ(view.title(), "520x380");
  }
}

TEST_F(LoadEventsTest, FailureIsReportedOnceWithItsAddressAndNoErrorPage) {
  server_.route("/ok", {.body = page("Ok")});
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_url(server_.url("/ok"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  ev.list.clear();
  std::string bad = "http://127.0.0.1:" + std::to_string(closed_port()) + "/nothing";
  ASSERT_TRUE(view.load_url_with_headers(bad));
  ASSERT_TRUE(wait_until([&] { return ev.has(3); })) << ev.text();
  // An error page put up by the engine, or a second report, would come after the first 3; the
  // pause lets it reach the list before the exact comparison.
  settle();
  EXPECT_EQ(ev.list, (std::vector<std::pair<int, std::string>>{{0, bad}, {3, bad}})) << ev.text();
}

// Web engines refuse some ports, port 1 among them, without trying to connect. Such a load must
// still give a start and a failure with its address, like a refused connection.
TEST_F(LoadEventsTest, RestrictedPortIsAFailureNotABlankPage) {
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_url("http://127.0.0.1:1/x");
  WebView view = build(b);
  // Given before any commit, this script has no document of the load to run in. It must be
  // accepted all the same and add nothing to the events.
  ASSERT_TRUE(view.evaluate_script("window.early = 1;"));
  ASSERT_TRUE(wait_until([&] { return ev.has(3); })) << ev.text();
  settle();
  EXPECT_EQ(ev.list, (std::vector<std::pair<int, std::string>>{{0, "http://127.0.0.1:1/x"}, {3, "http://127.0.0.1:1/x"}}))
      << ev.text();
}

TEST_F(LoadEventsTest, ReplacedLoadRaisesNothingMore) {
  server_.route("/slow", {.hang = true});
  server_.route("/fast", {.body = page("Fast")});
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_url(server_.url("/slow"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(0); }));
  // The request has to be at the server before the load is replaced, so that a load truly under
  // way is dropped and not one still being prepared.
  ASSERT_TRUE(wait_until([&] { return !server_.seen().empty(); }));
  ASSERT_TRUE(view.load_url_with_headers(server_.url("/fast")));
  ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << ev.text();
  settle();
  std::string slow = server_.url("/slow"), fast = server_.url("/fast");
  // Replacing /slow leaves just its start: no commit, no finish and no code 3, so being replaced
  // does not count as failing.
  EXPECT_EQ(ev.list, (std::vector<std::pair<int, std::string>>{{0, slow}, {0, fast}, {1, fast}, {2, fast}}))
      << ev.text();
}

TEST_F(LoadEventsTest, NavigationFilterCancelsRefusedAddresses) {
  server_.route("/start", {.body = page("Start", "<a id=l href='/blocked'>x</a>")});
  server_.route("/blocked", {.body = page("Blocked")});
  Events ev;
  std::vector<std::string> asked;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_navigation_filter([&](const std::string& a) {
        asked.push_back(a);
        return a.find("/blocked") == std::string::npos;
      })
      .set_url(server_.url("/start"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  ev.list.clear();
  eval(view, "document.getElementById('l').click(); 1");
  // The filter is asked about /start as well, when the view first loads, so the click's question
  // is the second.
  ASSERT_TRUE(wait_until([&] { return asked.size() >= 2; }));
  settle();
  EXPECT_EQ(asked.back(), server_.url("/blocked"));
  // A refused navigation does not even raise a start, and the view keeps the address it had.
  EXPECT_TRUE(ev.list.empty()) << ev.text();
  EXPECT_EQ(*view.url(), server_.url("/start"));
}

// A page view (sub-frames navigate freely) whose filter refuses "/forbidden": every way a page can move
// its main frame there reaches the filter and is refused before anything of that page runs, while a
// sub-frame still loads an address the filter refuses.
TEST_F(LoadEventsTest, PageViewsFilterEveryMainFrameNavigation) {
  server_.route("/start", {.body = page("Start", "<a id=l href='/forbidden'>x</a>"
                                                 "<form id=f action='/forbidden'><input name=q value=1></form>"
                                                 "<iframe src='/forbidden-frame'></iframe>")});
  // The script is a tell-tale: if it ran, the server would see a request for /ran.
  server_.route("/forbidden", {.body = page("Forbidden", "<script>fetch('/ran')</script>")});
  server_.route("/forbidden-frame", {.body = page("Framed", "framed")});
  server_.route("/to-forbidden", {.redirect_to = "/forbidden"});
  server_.route("/meta", {.body = "<!doctype html><meta http-equiv=refresh content='0;url=/forbidden'><p>meta"});
  server_.route("/popup", {.body = page("Popup")});
  std::vector<std::string> asked;
  // Used for the view and its popup alike, so asked gathers the questions of both. The test is by
  // substring: /forbidden-frame and /forbidden?q=1 are refused as well, and so is a data: address.
  auto filter = [&](const std::string& a) {
    asked.push_back(a);
    return a.find("/forbidden") == std::string::npos && !a.starts_with("data:");
  };
  Events ev, popup_events;
  int windows_asked = 0;
  std::optional<WebView> popup;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_allow_subframe_navigation(true)
      .set_navigation_filter(filter)
      .set_new_window_handler([&](const std::string&, const NewWindowFeatures& f) {
        ++windows_asked;
        WebViewBuilder pb;
        pb.set_new_window_request(f.request)
            .set_allow_subframe_navigation(true)
            .set_navigation_filter(filter)
            .set_load_event_handler(popup_events.handler());
        auto v = pb.build_in_window(window());
        if (!v) return NewWindowDecision::deny();
        popup.emplace(std::move(*v));
        return NewWindowDecision::use(*popup);
      });
  WebView view = build(b);
  std::string forbidden = server_.url("/forbidden");
  // Matched by prefix because the form adds its field to the address, giving /forbidden?q=1.
  // /forbidden-frame matches as well, so asked must be emptied after the sub-frame has loaded and
  // before a case's script runs.
  auto saw_forbidden = [&] {
    return std::any_of(asked.begin(), asked.end(), [&](const std::string& a) { return a.starts_with(forbidden); });
  };
  auto ran = [&] { return std::count(server_.seen().begin(), server_.seen().end(), "/ran"); };

  struct Case {
    const char* name;
    std::string script;
    // Where the view must still be once the move is refused: /start, except for the meta refresh,
    // where /meta itself loads first and only its onward step is refused.
    std::string stays_at;
  };
  const std::vector<Case> cases = {
      {"script location", "location = '/forbidden'", "/start"},
      {"link click", "document.getElementById('l').click()", "/start"},
      {"form", "document.getElementById('f').submit()", "/start"},
      {"302", "location = '/to-forbidden'", "/start"},
      {"meta refresh", "location = '/meta'", "/meta"},
      {"window.open", "window.open('/forbidden')", "/start"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(view.load_url_with_headers(server_.url("/start")));
    ASSERT_TRUE(wait_until([&] { return ev.has(2, server_.url("/start")); })) << ev.text();
    // The sub-frame loaded although the filter, which was asked, refuses its address.
    EXPECT_TRUE(std::find(asked.begin(), asked.end(), server_.url("/forbidden-frame")) != asked.end());
    EXPECT_EQ(eval(view, "document.querySelector('iframe').contentDocument.body.textContent"), "\"framed\"");
    asked.clear();
    ev.list.clear();
    eval(view, c.script + "; 1");
    EXPECT_TRUE(wait_until(saw_forbidden, std::chrono::seconds(10)));
    settle();
    EXPECT_EQ(*view.url(), server_.url(c.stays_at));
    EXPECT_EQ(ev.text().find("/forbidden"), std::string::npos) << ev.text();
    EXPECT_EQ(ran(), 0);  // nothing of the refused page ran
  }
  // window.open was refused by the filter before the new-window handler was called, so no popup
  // has been built so far.
  EXPECT_EQ(windows_asked, 0);

  // An opener moving its popup there, and a load through the handle.
  ASSERT_TRUE(view.load_url_with_headers(server_.url("/start")));
  ASSERT_TRUE(wait_until([&] { return ev.has(2, server_.url("/start")); }));
  eval(view, "window.pop = window.open('/popup'); 1");
  ASSERT_TRUE(wait_until([&] { return popup_events.has(2, server_.url("/popup")); })) << popup_events.text();
  asked.clear();
  eval(view, "pop.location = '/forbidden'; 1");
  EXPECT_TRUE(wait_until(saw_forbidden, std::chrono::seconds(10)));
  settle();
  EXPECT_EQ(*popup->url(), server_.url("/popup"));
  ev.list.clear();
  // The call succeeds even though the filter refuses the address: the refusal shows only in the
  // missing events and the unchanged address.
  ASSERT_TRUE(view.load_url_with_headers("data:text/html,<p>top</p>"));
  settle();
  EXPECT_TRUE(ev.list.empty()) << ev.text();
  EXPECT_EQ(*view.url(), server_.url("/start"));
  EXPECT_EQ(ran(), 0);
}

TEST_F(LoadEventsTest, ReportsChosenHeadersOfMainFrameResponses) {
  // Longer than a reported value may be: the last check expects these 600 characters cut to 512.
  std::string long_value(600, 'v');
  server_.route("/h", {.body = page("H", "<iframe src='/sub'></iframe>"),
                       .headers = {{"X-Powered-By", "Tests"}, {"X-Generator", long_value}}});
  server_.route("/sub", {.body = page("Sub"), .headers = {{"X-Powered-By", "Sub"}}});
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> reports;
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_response_header_reporter({{"x-powered-by", "x-generator", "x-super-powered-by"},
                                     [&](const std::string& url, const auto& pairs) { reports.emplace_back(url, pairs); }})
      .set_url(server_.url("/h"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  // One report, though /sub sends a watched header too: the sub-frame's response is left out.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, server_.url("/h"));
  // Three names are watched and two were sent; the missing x-super-powered-by is left out rather
  // than reported with an empty value.
  ASSERT_EQ(reports[0].second.size(), 2u);
  // The name comes in the spelling asked for, not in the server's X-Powered-By.
  EXPECT_EQ(reports[0].second[0], (std::pair<std::string, std::string>{"x-powered-by", "Tests"}));
  EXPECT_EQ(reports[0].second[1].first, "x-generator");
  EXPECT_EQ(reports[0].second[1].second, std::string(512, 'v'));
}

TEST_F(LoadEventsTest, TitleChangesAreReported) {
  std::vector<std::string> titles;
  WebViewBuilder b;
  b.set_title_handler([&](const std::string& t) { titles.push_back(t); }).set_html(page("First"));
  WebView view = build(b);
  // back() on an empty vector is undefined behaviour, so emptiness is checked first; the later
  // waits need no such check, as titles only grows.
  ASSERT_TRUE(wait_until([&] { return !titles.empty() && titles.back() == "First"; }));
  eval(view, "document.title = 'Second'; 1");
  ASSERT_TRUE(wait_until([&] { return titles.back() == "Second"; }));
  eval(view, "document.querySelector('title').remove(); 1");
  ASSERT_TRUE(wait_until([&] { return titles.back().empty(); }));
}

TEST_F(LoadEventsTest, BuildingOffTheMainThreadIsRefused) {
  std::string error;
  // The join comes before error is read, so the two threads never touch it at the same time.
  std::thread([&] {
    WebViewBuilder b;
    auto v = b.build_in_window(window());
    if (!v) error = v.error().to_string();
  }).join();
  EXPECT_EQ(error, "not on the main thread");
}

}  // namespace
}  // namespace quorvel::webview::test
