// The "claude." commands: the chrome offers a Claude API key, the core checks its form, has it tested on a
// worker and answers "claude.connect". The key is a secret: it appears in no answer, notice or log line.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/core/chrome_ready.h"
#include "shell/core/context.h"

namespace quorvel::shell {

inline constexpr std::string_view kClaudeKeyPrefix = "sk-ant-";
inline constexpr std::string_view kClaudeModelsAddress = "https://api.anthropic.com/v1/models";

// The trimmed key is 8 to 512 bytes of 0x21..0x7E and starts with the provider's prefix.
bool claude_key_form_ok(std::string_view trimmed_key);

// {"type":"claude.connect","status","saved","keys","error" when given,"req"}.
base::json claude_connect_reply(std::string_view status, bool saved, const std::string* error, bool has_request,
                                uint32_t request);

// "ok" for 200-299 and 429, "rejected" for 401 and 403, else "unreachable".
std::string_view claude_status_for_http(long status);

// The test of a key, blocking (worker threads only): the outbound gate first, then the models list with the
// key. A refusal by the gate gives "local_only" while Local only is on, else "unreachable".
std::string check_claude_api_key(const std::string& key, std::string_view models_address);

// The key-save step: "rejected" answers at once; any other status offers the key to the provider key store
// and answers with its outcome.
void finish_claude_connect(BrowserContext& ctx, const std::string& key, std::string_view status, bool has_request,
                           uint32_t request);

// Decodes and acts; a decoding error is one line on standard error and no answer.
void handle_claude_command(BrowserContext& ctx, const base::json& command,
                           std::string_view models_address = kClaudeModelsAddress);

}  // namespace quorvel::shell
