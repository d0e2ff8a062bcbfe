// The engine started for a benchmark of page scripts: a private home, data and cache under `dir`, so a run
// reads and leaves nothing of the user's.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "webview/host.h"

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

}  // namespace quorvel::bench
