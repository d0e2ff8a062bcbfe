// The chrome's "settings" command, installing a plugin package, and the one commit every settings change
// goes through (plugin slots checked, state save armed, the running browser brought in line, the chrome
// told what was really stored).
#pragma once

#include "app/plugin_package.h"
#include "app/settings.h"
#include "base/error.h"
#include "base/json.h"
#include "shell/core/context.h"
#include "shell/core/settings_commit.h"

namespace quorvel::shell {

// Each member is tried on its own, in key order; a value that breaks a rule is dropped silently.
void handle_settings_command(BrowserContext& ctx, const base::json& command);

// Applies every difference between `previous` and the current settings to what is running now.
void apply_settings_everywhere(BrowserContext& ctx, const app::Settings& previous);

}  // namespace quorvel::shell
