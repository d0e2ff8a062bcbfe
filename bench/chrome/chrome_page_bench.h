// What the chrome page benchmarks share: the engine started on a throw-away data folder, a visible
// 1320 × 840 window, a page view in it that has finished loading, a script's value awaited on the main
// loop, and percentiles. Run the benchmarks inside scripts/with-test-display.
#pragma once

#include <glib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "webview/host.h"
#include "webview/web_view.h"

namespace quorvel::chrome_bench {

inline void spin_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

inline std::string eval(webview::WebView& view, const std::string& script) {
  std::optional<std::string> got;
  (void)view.evaluate_script_with_reply(script, [&](const std::string& r) { got = r; });
  spin_until([&] { return got.has_value(); });
  return *got;
}

inline double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// The window of a benchmark and the folder of the engine's data, to be removed once the views are gone.
struct BenchWindow {
  std::filesystem::path data_dir;
  webview::Window window;
};

// Starts the engine with its data in a new folder under /tmp and opens the window; says why on standard
// error, under `program`'s name, when either fails.
inline std::optional<BenchWindow> open_bench_window(const char* program, const char* title) {
  char tmpl[] = "/tmp/quorvel-bench-XXXXXX";
  const char* dir = mkdtemp(tmpl);
  if (dir == nullptr) {
    std::fprintf(stderr, "%s: no folder for the engine's data\n", program);
    return std::nullopt;
  }
  webview::HostConfig config;
  config.default_data_dir = std::filesystem::path(dir) / "web";
  if (auto st = webview::start_host(config); !st) {
    std::fprintf(stderr, "%s: %s\n", program, st.error().to_string().c_str());
    return std::nullopt;
  }
  auto window = webview::Window::create({.title = title, .width = 1320, .height = 840, .visible = true});
  if (!window) {
    std::fprintf(stderr, "%s: %s\n", program, window.error().to_string().c_str());
    return std::nullopt;
  }
  return BenchWindow{std::filesystem::path(dir), std::move(*window)};
}

// A view filling the window with `html`, returned once its load has finished.
inline std::optional<webview::WebView> open_page_view(webview::Window& window, const std::string& html, const char* program) {
  bool finished = false;
  webview::WebViewBuilder b;
  b.set_load_event_handler([&](webview::LoadEvent e, const std::string&) { finished |= e == webview::LoadEvent::Finished; })
      .set_html(html)
      .set_bounds({webview::LogicalPoint{0, 0}, webview::LogicalSize{1320, 840}});
  std::optional<webview::WebView> view;
  if (auto built = b.build_in_window(window)) view.emplace(std::move(*built));
  if (!view) {
    std::fprintf(stderr, "%s: the page view could not be built\n", program);
    return view;
  }
  spin_until([&] { return finished; });
  return view;
}

}  // namespace quorvel::chrome_bench
