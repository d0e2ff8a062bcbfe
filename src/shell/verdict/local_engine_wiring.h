// The local model's answers in the browser: the instance's 64-entry result cache behind the local AI's
// cache look-up, and every finished local check handed to its tab through verdict::apply_local_engine_state.
#pragma once

#include "shell/core/context.h"

namespace quorvel::verdict {
class TabVerdictState;
}

namespace quorvel::shell {

// Replaces the tab queries' cache look-up and finished-check delivery; `state` lives as long as `ctx`.
// Call after install_tabs.
void install_local_engine_states(BrowserContext& ctx, verdict::TabVerdictState& state);

}  // namespace quorvel::shell
