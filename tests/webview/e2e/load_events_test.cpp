// Page-load events with their codes and addresses, the navigation filter and the header report, under a
// real WebKitGTK view.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "e2e_support.h"

namespace quorvel::webview::test {
namespace {

using LoadEventsTest = ViewTest;

// A loopback port nothing listens on.
int closed_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST_F(LoadEventsTest, PlainLoadStartsCommitsFinishes) {
  server_.route("/a", {.body = page("A")});
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_url(server_.url("/a"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << ev.text();
  std::string a = server_.url("/a");
  EXPECT_EQ(ev.list, (std::vector<std::pair<int, std::string>>{{0, a}, {1, a}, {2, a}})) << ev.text();
  EXPECT_EQ(*view.url(), a);
  EXPECT_TRUE(wait_until([&] { return view.title() == "A"; }));
}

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
  settle();
  EXPECT_EQ(ev.list, (std::vector<std::pair<int, std::string>>{{0, bad}, {3, bad}})) << ev.text();
}

TEST_F(LoadEventsTest, RestrictedPortIsAFailureNotABlankPage) {
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_url("http://127.0.0.1:1/x");
  WebView view = build(b);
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
  ASSERT_TRUE(wait_until([&] { return !server_.seen().empty(); }));
  ASSERT_TRUE(view.load_url_with_headers(server_.url("/fast")));
  ASSERT_TRUE(wait_until([&] { return ev.has(2); })) << ev.text();
  settle();
  std::string slow = server_.url("/slow"), fast = server_.url("/fast");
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
  ASSERT_TRUE(wait_until([&] { return asked.size() >= 2; }));
  settle();
  EXPECT_EQ(asked.back(), server_.url("/blocked"));
  EXPECT_TRUE(ev.list.empty()) << ev.text();
  EXPECT_EQ(*view.url(), server_.url("/start"));
}

TEST_F(LoadEventsTest, SubframeViewsFilterOnlyTheirOwnLoads) {
  server_.route("/frames", {.body = page("Frames", "<iframe src='/inner'></iframe>")});
  server_.route("/inner", {.body = page("Inner", "inner")});
  Events ev;
  std::vector<std::string> asked;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_allow_subframe_navigation(true)
      .set_navigation_filter([&](const std::string& a) {
        asked.push_back(a);
        return !a.starts_with("data:") && a.find("/inner") == std::string::npos;
      })
      .set_url(server_.url("/frames"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  EXPECT_TRUE(wait_until([&] {
    return eval(view, "document.querySelector('iframe').contentDocument.body.textContent") == "\"inner\"";
  }));
  EXPECT_EQ(asked, std::vector<std::string>{server_.url("/frames")});
  ev.list.clear();
  ASSERT_TRUE(view.load_url_with_headers("data:text/html,<p>top</p>"));
  settle();
  EXPECT_TRUE(ev.list.empty()) << ev.text();
  EXPECT_EQ(*view.url(), server_.url("/frames"));
}

TEST_F(LoadEventsTest, ReportsChosenHeadersOfMainFrameResponses) {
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
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].first, server_.url("/h"));
  ASSERT_EQ(reports[0].second.size(), 2u);
  EXPECT_EQ(reports[0].second[0], (std::pair<std::string, std::string>{"x-powered-by", "Tests"}));
  EXPECT_EQ(reports[0].second[1].first, "x-generator");
  EXPECT_EQ(reports[0].second[1].second, std::string(512, 'v'));
}

TEST_F(LoadEventsTest, TitleChangesAreReported) {
  std::vector<std::string> titles;
  WebViewBuilder b;
  b.set_title_handler([&](const std::string& t) { titles.push_back(t); }).set_html(page("First"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return !titles.empty() && titles.back() == "First"; }));
  eval(view, "document.title = 'Second'; 1");
  ASSERT_TRUE(wait_until([&] { return titles.back() == "Second"; }));
  eval(view, "document.querySelector('title').remove(); 1");
  ASSERT_TRUE(wait_until([&] { return titles.back().empty(); }));
}

TEST_F(LoadEventsTest, BuildingOffTheMainThreadIsRefused) {
  std::string error;
  std::thread([&] {
    WebViewBuilder b;
    auto v = b.build_in_window(window());
    if (!v) error = v.error().to_string();
  }).join();
  EXPECT_EQ(error, "not on the main thread");
}

}  // namespace
}  // namespace quorvel::webview::test
