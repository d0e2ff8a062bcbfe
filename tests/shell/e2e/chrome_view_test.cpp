// The chrome web view in a real WebKitGTK view: which frames' messages reach the loop and up to what size,
// which navigations it refuses; and the WebKit glue (awaited page scripts, the user agent, clearing cached
// data while cookies stay).
#include "shell/chrome_view.h"
#include "shell/event_loop.h"
#include "shell/glue.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::shell {
namespace {

using webview::test::wait_until;

class ChromeViewTest : public webview::test::ViewTest {
 protected:
  BrowserContext ctx;
  std::unique_ptr<EventLoop> loop;
  std::vector<std::string> bodies;
  webview::WebContext context;

  void SetUp() override {
    ViewTest::SetUp();
    loop = std::make_unique<EventLoop>(ctx);
    ctx.observe_command = [this](std::string_view body) { bodies.emplace_back(body); };
    ctx.handlers.ui_command = [](BrowserContext&, base::json&) {};
  }
  ChromeWebView build_chrome(std::string html) {
    auto chrome = build_chrome_webview(window(), context, loop->proxy(0),
                                       ChromeViewOptions{.width = 800, .height = 600, .html = std::move(html)});
    EXPECT_TRUE(chrome) << chrome.error().to_string();
    return std::move(*chrome);
  }
};

TEST_F(ChromeViewTest, OnlyTheChromeDocumentItselfIsHeardUpToAMillionBytes) {
  std::string html = R"(<!doctype html><body>
<iframe sandbox="allow-scripts" srcdoc="<script>window.webkit.messageHandlers.ipc.postMessage('{&quot;cmd&quot;:&quot;from-sandbox&quot;}')</script>"></iframe>
<iframe srcdoc="<script>window.webkit.messageHandlers.ipc.postMessage('{&quot;cmd&quot;:&quot;from-srcdoc&quot;}')</script>"></iframe>
<script>
const post = (t) => window.webkit.messageHandlers.ipc.postMessage(t);
const pad = (n) => '{"cmd":"x","p":"' + 'a'.repeat(n - 18) + '"}';
post(pad(1000000));
post(pad(1000001));
setTimeout(() => post('{"cmd":"done"}'), 800);
</script></body>)";
  auto chrome = build_chrome(html);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(wait_until([&] { return !bodies.empty() && bodies.back() == R"({"cmd":"done"})"; }));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].size(), 1'000'000u);
  for (const auto& b : bodies) EXPECT_FALSE(b.contains("from-")) << "a sub-frame's message was taken: " << b;
}

TEST_F(ChromeViewTest, WebNavigationsAreRefused) {
  server_.route("/elsewhere", {.body = "<p>elsewhere</p>"});
  auto chrome = build_chrome("<!doctype html><script>setTimeout(() => { location.href = " +
                             base::json(server_.url("/elsewhere")).dump() +
                             "; }, 100); setTimeout(() => window.webkit.messageHandlers.ipc.postMessage('{\"cmd\":\"still\"}'), 900);</script>");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(wait_until([&] { return !bodies.empty(); }));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(bodies[0], R"({"cmd":"still"})");
  EXPECT_TRUE(server_.seen().empty());
  EXPECT_EQ(chrome.view->url().value_or(""), "about:blank");
}

TEST_F(ChromeViewTest, AwaitedPageScriptsUserAgentAndCachedData) {
  server_.route("/page", {.body = "<p>page</p>", .headers = {{"Set-Cookie", "keep=1; Max-Age=3600; Path=/"}}});
  webview::WebViewBuilder builder;
  bool finished = false;
  builder.set_url(server_.url("/page")).set_load_event_handler([&](webview::LoadEvent e, const std::string&) {
    if (e == webview::LoadEvent::Finished) finished = true;
  });
  auto view = build(builder);
  ASSERT_TRUE(wait_until([&] { return finished; }));
  struct Case {
    std::string script;
    std::string answer;
  } cases[] = {
      {"1 + 1", R"({"ok":2})"},
      {"undefined", R"({"ok":null})"},
      {"Promise.resolve('x')", R"({"ok":"x"})"},
      {"(async () => { throw new Error('bad') })()", R"({"err":"bad"})"},
      {"(() => { throw 'plain' })()", R"({"err":"plain"})"},
  };
  for (const auto& c : cases) {
    std::optional<base::Result<std::string>> got;
    int calls = 0;
    call_async_js_in_page(view, c.script, [&](base::Result<std::string> r) {
      got = std::move(r);
      ++calls;
    });
    ASSERT_TRUE(wait_until([&] { return got.has_value(); })) << c.script;
    ASSERT_TRUE(*got) << got->error().to_string();
    EXPECT_EQ(**got, c.answer) << c.script;
    EXPECT_EQ(calls, 1);
  }
  apply_custom_user_agent(view, std::nullopt);
  auto ua = eval(view, "navigator.userAgent");
  EXPECT_TRUE(ua.ends_with(" Quorvel/0.1.0\"")) << ua;
  EXPECT_NE(ua.find("AppleWebKit/"), std::string::npos) << "WebKitGTK's own agent is kept in front";

  EXPECT_EQ(eval(view, "document.cookie"), "\"keep=1\"");
  std::optional<bool> cleared;
  clear_website_data(view, [&](bool ok) { cleared = ok; });
  ASSERT_TRUE(wait_until([&] { return cleared.has_value(); }));
  EXPECT_TRUE(*cleared);
  finished = false;
  ASSERT_TRUE(view.reload());
  ASSERT_TRUE(wait_until([&] { return finished; }));
  EXPECT_EQ(eval(view, "document.cookie"), "\"keep=1\"") << "cookies survive clearing cached data";
}

}  // namespace
}  // namespace quorvel::shell
