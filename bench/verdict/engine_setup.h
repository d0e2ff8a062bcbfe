// The engine started for a benchmark of page scripts: a private home, data and cache under `dir`, so a run
// reads and leaves nothing of the user's; and the main-loop waits those benchmarks share.
#pragma once

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "webview/host.h"
#include "webview/web_view.h"

namespace quorvel::bench {

inline bool start_engine_in(const std::filesystem::path& dir) {
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
  webview::HostConfig config;
  config.default_data_dir = dir / "web";
  config.default_cache_dir = dir / "cache" / "web";
  config.identified_stores_dir = dir / "stores";
  return static_cast<bool>(webview::start_host(config));
}

// Runs the main loop until `done`.
inline void spin_until(const std::function<bool()>& done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// A script's answer in the view's page, waited for on the main loop.
inline std::string eval(webview::WebView& v, const std::string& script) {
  std::optional<std::string> got;
  (void)v.evaluate_script_with_reply(script, [&](const std::string& r) { got = r; });
  spin_until([&] { return got.has_value(); });
  return *got;
}

}  // namespace quorvel::bench
