// What answers the chrome's "ready": the "init" message, the state the chrome draws itself from, and the
// assistant providers' key state. The core's dispatcher sends them; the chrome's wiring (shell/ui) builds them.
#pragma once

#include "base/json.h"
#include "shell/core/context.h"

namespace quorvel::shell {

// The platform name the chrome adapts its labels and key names to.
inline constexpr std::string_view kChromePlatform = "linux";

// Queues "init" for the main chrome (or the sidebar's), and the start-up notice once, as an error toast.
void post_init_message(BrowserContext& ctx, bool to_sidebar);

// {"vararero","openrouter","anthropic","openai"}: the key state the chrome shows, all null (no provider key
// is ever held). The assistants' wiring (shell/assistants) answers it.
base::json provider_kind_names();

// Reads on a worker whether each assistant provider has a key kept in the keyring and posts
// {"type":"keys","keys":{...},"stored":{provider: "set", "not_set" or "unknown"}}: the state only, never
// a key. Posted when the chrome is ready and after a key was removed.
void post_provider_key_state(BrowserContext& ctx);

}  // namespace quorvel::shell
