// What the tabs ask of the personal settings: their page scripts (the browsing mods with the start page's
// theme, and the streaming blur) in a page that has just finished loading. The personal wiring
// (shell/personal) answers it.
#pragma once

#include "shell/core/context.h"

namespace quorvel::shell {

// The browsing mods and the streaming blur, for a page that has just finished loading.
void personal_scripts_on_load(BrowserContext& ctx, TabId tab);

}  // namespace quorvel::shell
