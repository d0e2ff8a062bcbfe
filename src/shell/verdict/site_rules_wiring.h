// The site rules of the current instance over the shell's context and its tab model: loading them at
// start, the "site_rule" command, the tabs' "site" messages, and forgetting them with the corrections after
// browsing data is cleared. Main thread only.
#pragma once

#include <string_view>

#include "shell/core/context.h"

namespace quorvel::shell {

// Starts the database read of the instance's site rules; the rows replace the instance's sets on the main
// thread. Nothing without a database.
void load_site_rules_of_instance(BrowserContext& ctx);
// The chrome's "site_rule" {rule, on} for the active tab.
void change_site_rule(BrowserContext& ctx, std::string_view rule, bool on);
// Posts the tab's "site" message when it is the active tab (and reconfigures its content filter).
void post_site_state(BrowserContext& ctx, TabId tab);
void forget_site_rules_and_corrections(BrowserContext& ctx);

}  // namespace quorvel::shell
