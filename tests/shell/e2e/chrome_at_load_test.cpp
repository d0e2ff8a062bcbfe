// While a page loads, the chrome shows it with a bar that grows in a few steps and then holds, and a dimmed
// tab icon: nothing of it is an endless animation, which would draw the whole window at the display's rate
// for as long as the load lasts.
#include <future>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

// Animations in the chrome's document that never end.
constexpr const char* kEndlessAnimations =
    "document.getAnimations().filter(a => a.effect.getComputedTiming().iterations === Infinity).length";
constexpr const char* kBar =
    "(() => { const b = document.getElementById('loadBar'); return b && !b.hidden ? "
    "(b.classList.contains('ready') ? 'ready ' : '') + getComputedStyle(b).transform : 'hidden'; })()";

TEST(ChromeAtLoad, TheLoadBarGrowsInStepsThenHoldsAndNothingAnimatesWithoutEnd) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  qt::TempDir data;
  std::promise<void> release_body, release_image;
  std::shared_future<void> body = release_body.get_future().share(), image = release_image.get_future().share();
  // The first page's answer is held before its first byte: its document is not ready. The second page's
  // document is ready at once, and its image is held: it is read but not loaded.
  server.route("/slow", [&](const qt::HttpRequest&) {
    return qt::HttpResponse{.status = 200, .headers = {{"Content-Type", "text/html"}},
                            .body = "<!doctype html><title>Slow</title><p>A slow page.</p>", .hold_at = 0, .release = body};
  });
  server.route("/pictured", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "<!doctype html><title>Pictured</title><p>A page.</p><img src='/held.png' alt=''>",
                                  "text/html");
  });
  server.route("/held.png", [&](const qt::HttpRequest&) {
    return qt::HttpResponse{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = std::string(64, 'x'),
                            .hold_at = 0, .release = image};
  });
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  struct Release {
    std::promise<void>& p;
    ~Release() {
      try { p.set_value(); } catch (const std::future_error&) {}
    }
  } free_body{release_body}, free_image{release_image};

  const std::string slow = server.url("/slow");
  std::size_t mark = b.messages().size();
  b.send(base::json{{"cmd", "navigate"}, {"url", slow}}.dump());
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) { return is_type(m, "loading"); })) << b.process().err_so_far();
  ASSERT_TRUE(eventually([&] { return b.eval("document.querySelector('#sbTabs .tab-item.loading') !== null") == "true"; }))
      << "the loading tab is marked";
  // The bar holds at its last step, eight tenths (the steps seen on the way are kept for the message).
  std::string seen;
  ASSERT_TRUE(eventually([&] {
    std::string now = b.eval(kBar);
    if (seen.empty() || seen.substr(seen.rfind('|') + 1) != now) seen += "|" + now;
    return now == "\"matrix(0.8, 0, 0, 1, 0, 0)\"";
  })) << seen;
  EXPECT_EQ(b.eval(kEndlessAnimations), "0") << "while the document is awaited";
  EXPECT_EQ(b.eval("getComputedStyle(document.querySelector('#sbTabs .tab-item.loading .tab-icon')).opacity"), "\"0.45\"");

  release_body.set_value();
  ASSERT_TRUE(b.wait_for_message_after(mark, [&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == slow; }))
      << b.process().err_so_far();
  EXPECT_TRUE(eventually([&] { return b.eval(kBar) == "\"hidden\""; })) << b.eval(kBar);

  // A document read whose image is still awaited: the bar stands at nine tenths, still without animation.
  const std::string pictured = server.url("/pictured");
  mark = b.messages().size();
  b.send(base::json{{"cmd", "navigate"}, {"url", pictured}}.dump());
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) { return is_type(m, "document.ready"); })) << b.process().err_so_far();
  EXPECT_TRUE(eventually([&] { return b.eval(kBar) == "\"ready matrix(0.9, 0, 0, 1, 0, 0)\""; })) << b.eval(kBar);
  EXPECT_EQ(b.eval(kEndlessAnimations), "0") << "while the page's image is awaited";
  release_image.set_value();
  ASSERT_TRUE(b.wait_for_message_after(mark, [&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == pictured; }));
  EXPECT_TRUE(eventually([&] { return b.eval(kBar) == "\"hidden\""; })) << b.eval(kBar);

  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
