// Costs of page views on the main thread: the message guard's decision for a 4 MB snapshot (its copy into
// the report included) against a bare copy of the same bytes, and for a short shortcut message (parsed);
// and building a page view with its scripts and handlers up to its first finished load of the new-tab
// page against a bare view of the host showing the same page. Run inside scripts/with-test-display (the view cases need a display).
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstring>
#include <optional>
#include <string>

#include "chrome/new_tab_page.h"
#include "chrome/page_init_scripts.h"
#include "chrome/page_view_factory.h"
#include "chrome/page_view_handlers.h"
#include "webview/host.h"
#include "webview/web_view.h"

using namespace quorvel;
using namespace quorvel::chrome;

namespace {

// Keeps the last body, as the shell's event would.
struct SinkEvents final : PageViewEvents {
  std::string last;
  std::size_t loads = 0, shortcuts = 0;
  void page_load(TabId, uint8_t code, const std::string&) override { loads += code == 2; }
  void page_ipc(TabId, const std::string&, std::string body) override { last = std::move(body); }
  void page_shortcut(TabId, uint8_t, uint8_t) override { ++shortcuts; }
  void response_headers(TabId, std::string, HeaderPairs) override {}
  void page_title(TabId, std::string) override {}
  void page_uri(TabId, const std::string&) override {}
  void close_requested(TabId) override {}
  void popups_waiting(uint64_t) override {}
  void popup_blocked(TabId) override {}
  void too_many_tabs() override {}
  void download_started(PageDownloadStarted) override {}
  void download_finished(std::string, std::optional<std::filesystem::path>, uint64_t, bool,
                         webview::DownloadId) override {}
};

void BM_GuardLargeSnapshot(benchmark::State& state) {
  auto events = std::make_shared<SinkEvents>();
  PageMessageGuard guard(events, 1, make_key_token(), std::make_shared<LargeMessageGate>());
  webview::IpcRequest request{.uri = "https://example.com/", .main_frame = true, .body = std::string(4'000'000, 'x')};
  auto now = std::chrono::steady_clock::now();
  for (auto _ : state) {
    now += std::chrono::milliseconds(600);  // inside the gate's 2 a second
    guard.handle(request, now);
    benchmark::DoNotOptimize(events->last.data());
  }
}
BENCHMARK(BM_GuardLargeSnapshot)->Unit(benchmark::kMicrosecond);

void BM_CopyOfTheSameBytes(benchmark::State& state) {
  std::string body(4'000'000, 'x');
  std::string last;
  for (auto _ : state) {
    last = body;
    benchmark::DoNotOptimize(last.data());
  }
}
BENCHMARK(BM_CopyOfTheSameBytes)->Unit(benchmark::kMicrosecond);

void BM_GuardShortcutMessage(benchmark::State& state) {
  auto events = std::make_shared<SinkEvents>();
  std::string token = make_key_token();
  PageMessageGuard guard(events, 1, token, std::make_shared<LargeMessageGate>());
  webview::IpcRequest request{.uri = "https://example.com/",
                              .main_frame = true,
                              .body = R"({"kind":"shortcut","token":")" + token + R"(","action":"select_tab","index":3})"};
  auto now = std::chrono::steady_clock::now();
  for (auto _ : state) {
    now += std::chrono::milliseconds(30);
    guard.handle(request, now);
  }
  if (events->shortcuts == 0) state.SkipWithError("no shortcut decoded");
}
BENCHMARK(BM_GuardShortcutMessage)->Unit(benchmark::kMicrosecond);

std::optional<webview::Window> g_window;

void spin_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}


void BM_BuildPageViewToFinished(benchmark::State& state) {
  auto events = std::make_shared<SinkEvents>();
  PageInitOptions o;
  o.events = events;
  o.agent_mode = false;
  TabId next = 1;
  o.next_tab_id = [&] { return next++; };
  auto factory = page_init_scripts(*g_window, std::move(o));
  for (auto _ : state) {
    std::size_t before = events->loads;
    auto view = build_page_webview(factory, next++, false, false, PageContent::new_tab_page());
    if (!view) std::abort();
    spin_until([&] { return events->loads > before; });
  }
}
BENCHMARK(BM_BuildPageViewToFinished)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BuildBareViewToFinished(benchmark::State& state) {
  for (auto _ : state) {
    bool finished = false;
    webview::WebViewBuilder b;
    b.set_load_event_handler([&](webview::LoadEvent e, const std::string&) { finished |= e == webview::LoadEvent::Finished; })
        .set_html(render_new_tab_page(false));
    auto v = b.build_in_window(*g_window);
    if (!v) std::abort();
    spin_until([&] { return finished; });
  }
}
BENCHMARK(BM_BuildBareViewToFinished)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (auto st = webview::start_host({}); !st) return 1;
  auto w = webview::Window::create({.title = "page views bench", .width = 800, .height = 600});
  if (!w) return 1;
  g_window.emplace(std::move(*w));
  benchmark::RunSpecifiedBenchmarks();
  g_window.reset();
  benchmark::Shutdown();
  return 0;
}
