// Costs of the web-view host under a real engine: a script round trip with its reply, an "ipc" message
// from the page to the handler (through the web-process extension), and building a view up to its first
// finished load. Run inside scripts/with-test-display (it needs a display).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "webview/host.h"
#include "webview/web_view.h"

using namespace quorvel::webview;

namespace {

std::optional<Window> g_window;

void spin_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

WebView loaded_view(IpcHandler ipc = {}) {
  bool finished = false;
  WebViewBuilder b;
  b.set_load_event_handler([&](LoadEvent e, const std::string&) { finished |= e == LoadEvent::Finished; })
      .set_html("<!doctype html><title>bench</title><body>bench</body>");
  if (ipc) b.set_ipc_handler(std::move(ipc));
  auto v = b.build_in_window(*g_window);
  if (!v) std::abort();
  spin_until([&] { return finished; });
  return std::move(*v);
}

void BM_ScriptReplyRoundTrip(benchmark::State& state) {
  WebView view = loaded_view();
  for (auto _ : state) {
    bool got = false;
    (void)view.evaluate_script_with_reply("document.title.length + 1", [&](const std::string&) { got = true; });
    spin_until([&] { return got; });
  }
}
BENCHMARK(BM_ScriptReplyRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_IpcMessageToHandler(benchmark::State& state) {
  std::size_t received = 0;
  WebView view = loaded_view([&](const IpcRequest&) { ++received; });
  std::string body(static_cast<std::size_t>(state.range(0)), 'x');
  (void)view.evaluate_script("window.__body = '" + body + "';");
  for (auto _ : state) {
    std::size_t want = received + 1;
    (void)view.evaluate_script("window.ipc.postMessage(window.__body)");
    spin_until([&] { return received >= want; });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_IpcMessageToHandler)->Arg(64)->Arg(65536)->Arg(4000000)->Unit(benchmark::kMicrosecond);

void BM_BuildToFirstFinish(benchmark::State& state) {
  for (auto _ : state) {
    WebView view = loaded_view();
    benchmark::DoNotOptimize(&view);
  }
}
BENCHMARK(BM_BuildToFirstFinish)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char tmpl[] = "/tmp/quorvel-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (!dir) return 1;
  HostConfig config;
  config.default_data_dir = std::filesystem::path(dir) / "web";
  if (auto st = start_host(config); !st) {
    std::fprintf(stderr, "error: %s\n", st.error().to_string().c_str());
    return 1;
  }
  auto w = Window::create({.title = "bench", .width = 800, .height = 600, .visible = true});
  if (!w) return 1;
  g_window.emplace(std::move(*w));
  benchmark::RunSpecifiedBenchmarks();
  g_window.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  benchmark::Shutdown();
  return 0;
}
