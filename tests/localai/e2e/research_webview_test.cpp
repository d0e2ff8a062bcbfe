// Web research end to end: a tiny steered model chooses the actions, the search runs in a real private
// WebKitGTK view showing a results page from a loopback server, and the chosen result is read over HTTPS
// by the public page reader.
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "localai/fake_host.h"
#include "localai/research_loop.h"
#include "localai/research_tabs.h"
#include "localai/runtime.h"
#include "localai/tiny_model.h"
#include "test_support/http_server.h"
#include "test_support/tls_front.h"
#include "webview/e2e/e2e_support.h"

namespace quorvel::localai {
namespace {

using webview::test::wait_until;

// Research tabs over real web views in the test's window.
struct ViewTabs : ResearchTabs {
  webview::Window* window = nullptr;
  std::map<uint64_t, std::unique_ptr<webview::WebView>> views;
  uint64_t next = 1;
  std::vector<std::string> opened;
  std::optional<uint64_t> open_private_tab(const std::string& address) override {
    webview::WebViewBuilder b;
    b.set_url(address).set_ephemeral(true);
    auto view = b.build_in_window(*window);
    if (!view) return std::nullopt;
    opened.push_back(address);
    views[next] = std::make_unique<webview::WebView>(std::move(*view));
    return next++;
  }
  bool evaluate_with_reply(uint64_t tab, const std::string& script, std::function<void(std::string)> reply) override {
    auto it = views.find(tab);
    if (it == views.end()) return false;
    return static_cast<bool>(
        it->second->evaluate_script_with_reply(script, [reply = std::move(reply)](const std::string& json) { reply(json); }));
  }
  void open_tab(const std::string&) override {}
  void close_tab(uint64_t tab) override { views.erase(tab); }
};

struct ViewHost : FakeHost {
  ViewTabs tabs;
  ResearchTabs* research_tabs() override { return &tabs; }
};

class ResearchInAView : public webview::test::ViewTest {};

TEST_F(ResearchInAView, SearchesReadsAndAnswers) {
  // The results page: a sign-in link first, then a link in the engine's redirect wrapper, then a plain one.
  server_.route("/", {.body = webview::test::page(
                          "Results", R"(<a class="result__a" href="https://accounts.google.com/signin">Sign in</a>
<div><a data-testid="result-title-a" href="/l/?uddg=https%3A%2F%2Fnews.org%2Fa">News article</a></div>
<a class="result__a" href="https://docs.net/b">Docs</a><a href="https://ignored.org/">not a result</a>)")});
  test::HttpServer pages;
  pages.route("/a", [](const test::HttpRequest&) {
    return test::HttpResponse::text(200, "<html><head><title>News</title></head><body><main><h1>Story</h1><p>The "
                                         "story is told here in full.</p></main></body></html>",
                                    "text/html; charset=utf-8");
  });
  test::TlsFront tls{{"news.org", "docs.net"}, pages.port()};

  test::TempDir dir;
  std::string model = (dir.path() / "quote.gguf").string();
  auto spec = test::make_steered_model(model, "\"");
  EmbeddedRuntime runtime(test::tiny_runtime_options(spec));

  ViewHost host;
  host.tabs.window = &window();
  std::mutex mutex;
  std::deque<MainTask> tasks;
  std::atomic<bool> stop{false};
  ResearchDeps deps;
  deps.engine.root = server_.url("/");
  deps.engine.hosts = {"127.0.0.1"};
  deps.next_action = [&](const std::string& state) -> std::expected<std::string, std::string> {
    auto a = runtime.run(model, state, EmbeddedMode::Research, std::nullopt);
    if (!a) return std::unexpected(a.error());
    return a->text;
  };
  ReaderOptions reader{[](const std::string&) -> base::Result<std::vector<std::string>> {
    return std::vector<std::string>{"127.0.0.1"};
  }};
  deps.read_page = [&](const std::string& url, const std::string& q) { return read_public_page(url, q, reader); };
  deps.post = [&](MainTask t) {
    std::lock_guard lock(mutex);
    tasks.push_back(std::move(t));
    g_main_context_wakeup(nullptr);
    return true;
  };
  deps.stop = &stop;
  // Nothing here waits on the clock: the loop's time limit never runs out, the search tab has as long as
  // it needs to open, the results page is polled until it has loaded, and CTest's limit stops a run that
  // hangs.
  deps.clock = [] { return std::chrono::steady_clock::time_point(std::chrono::seconds(1000)); };
  deps.timings.open_wait = std::chrono::hours(1);
  deps.timings.poll_attempts = 1'000'000;

  auto result = std::async(std::launch::async, [&] { return run_web_research("What does the story say?", deps); });
  bool done = wait_until(
      [&] {
        std::deque<MainTask> now;
        {
          std::lock_guard lock(mutex);
          now.swap(tasks);
        }
        for (auto& t : now) t(host);
        return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::hours(1));
  ASSERT_TRUE(done);
  auto out = result.get();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->answer, "!");
  EXPECT_EQ(out->steps, (std::vector<std::string>{"Search: !", "Open and read: https://news.org/a"}));
  ASSERT_EQ(out->pages.size(), 1u);
  EXPECT_EQ(out->pages[0].title, "News");
  EXPECT_EQ(out->pages[0].text, "Page headings: h1: Story. Page text: Story The story is told here in full. ");
  // The search ran in one private tab at the engine's root, which stays open.
  EXPECT_EQ(host.tabs.opened, std::vector<std::string>{server_.url("/") + "?q=%21"});
  EXPECT_EQ(host.tabs.views.size(), 1u);
}

}  // namespace
}  // namespace quorvel::localai
