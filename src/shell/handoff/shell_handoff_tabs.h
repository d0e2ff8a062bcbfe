// Sending tabs to the user's other devices from the browser: the current instance's tab model behind the
// continuity seams, and the slots of "continuity.send", "continuity.open" and the device operation filled.
#pragma once

#include "handoff/state.h"
#include "shell/core/context.h"

namespace quorvel::shell {

void install_handoff_tabs(BrowserContext& ctx, handoff::Continuity& continuity);

}  // namespace quorvel::shell
