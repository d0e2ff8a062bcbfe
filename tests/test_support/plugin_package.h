// A minimal valid plugin package for tests: the capability a browser package grants follows from its id.
#pragma once

#include <string>

#include "app/plugin_package.h"

namespace quorvel::test {

inline app::PluginPackage plugin_package(std::string id) {
  app::PluginPackage p;
  p.schema = 1;
  p.id = std::move(id);
  p.name = "Plugin";
  p.version = "1";
  p.streaming_privacy = p.id == app::kStreamingPluginId;
  p.local_chat = p.id == app::kQwenChatPluginId;
  p.coding_sessions = p.id == app::kCodingSessionPluginId;
  return p;
}

}  // namespace quorvel::test
