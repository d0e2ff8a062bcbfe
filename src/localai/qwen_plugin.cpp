#include "localai/qwen_plugin.h"

#include "app/plugin_package.h"

namespace quorvel::localai {

bool qwen_chat_plugin_ready(const app::Settings& settings) {
  if (!settings.qwen_chat_enabled || !settings.qwen_chat_plugin) return false;
  const app::PluginPackage& p = *settings.qwen_chat_plugin;
  return app::is_valid_package(p) && p.id == app::kQwenChatPluginId && p.local_chat && !p.streaming_privacy &&
         !p.coding_sessions && p.actions.empty();
}

}  // namespace quorvel::localai
