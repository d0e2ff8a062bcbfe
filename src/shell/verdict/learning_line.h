// The browser side of the learned "Likely" line: recomputed from the user's indirect corrections after
// they load or change, after settings change and when the chrome is ready; the chrome's "learning."
// commands; the "learning" message.
#pragma once

#include "base/json.h"
#include "shell/core/context.h"

namespace quorvel::shell {

// Recomputes the line (the process-wide one the verdict fusion reads) and posts the learning state; when
// the line moved, or with `republish` (the corrections themselves changed), the active tab's verdict is
// published again.
void learning_snapshot(BrowserContext& ctx, bool republish = false);
// {"type":"learning", ...} for the current instance.
base::json learning_message(const BrowserContext& ctx);
// "learning.get" and "learning.reset".
void handle_learning_command(BrowserContext& ctx, base::json& command);

}  // namespace quorvel::shell
