// The "openai." commands: which OpenAI model is in use, and choosing one. The model comes from the
// environment (QUORVEL_OPENAI_MODEL, which locks the choice) or from the setting `openai_model`; no model
// list is ever fetched, so the answer always carries an empty list and the error "no_key".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/core/context.h"

namespace quorvel::shell {

inline constexpr std::size_t kMaxModelSlugBytes = 128;

// 1 to 128 bytes of A-Z, a-z, 0-9, '-', '.', ':' and '_'.
bool is_valid_model_slug(std::string_view slug);

struct SelectedOpenAiModel {
  std::optional<std::string> slug;
  bool locked = false;
};
// The environment value when it is valid UTF-8 and a valid slug after trimming (locked); else the setting
// when it is a valid slug as stored; else none.
SelectedOpenAiModel selected_openai_model(const std::optional<std::string>& env_value,
                                          const std::optional<std::string>& setting);

// Handles "openai.models" and "openai.set_model"; anything else is one line on standard error.
void handle_openai_command(BrowserContext& ctx, const base::json& command);

}  // namespace quorvel::shell
