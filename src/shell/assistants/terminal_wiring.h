// The "terminal." commands in the browser: one project terminal for the process, its messages and its
// output pump kept with the instance that started it.
#pragma once

#include "shell/core/context.h"

namespace quorvel::shell {

void install_terminal(BrowserContext& ctx);

// {"type": "personal.error", "message": text} to the current instance's chrome.
void post_personal_error(BrowserContext& ctx, const std::string& message);

}  // namespace quorvel::shell
