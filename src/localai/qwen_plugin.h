// Whether the local chat plugin is installed and switched on.
#pragma once

#include "app/settings.h"

namespace quorvel::localai {

// qwen_chat_enabled is on and qwen_chat_plugin holds a valid "qwen-chat" package that declares the local
// chat and nothing else (no streaming privacy, no coding sessions, no actions).
bool qwen_chat_plugin_ready(const app::Settings& settings);

}  // namespace quorvel::localai
