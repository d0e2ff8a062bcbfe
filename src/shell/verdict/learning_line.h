// The browser side of the learned "Likely" line: recomputed from the user's indirect corrections after
// they load or change, after settings change and when the chrome is ready; the chrome's "learning."
// commands; the "learning" message.
#pragma once

#include "base/json.h"
#include "shell/core/context.h"
#include "shell/core/verdict_access.h"

namespace quorvel::shell {

// "learning.get" and "learning.reset".
void handle_learning_command(BrowserContext& ctx, base::json& command);

}  // namespace quorvel::shell
