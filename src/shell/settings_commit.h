// The one way the shell's command handlers hand a settings change on: the settings subsystem installs its
// commit (normalising dependent settings, applying them everywhere, the "settings" and theme messages);
// until it has, the change is saved and the chrome gets the new settings record.
#pragma once

#include <functional>

#include "app/settings.h"
#include "shell/context.h"

namespace quorvel::shell {

using SettingsCommit = std::function<void(BrowserContext&, const app::Settings& before)>;

// Replaces the process-wide commit (main thread only); an empty function restores the plain one.
void set_settings_commit(SettingsCommit commit);

// Commits the current instance's settings, which were `before` until the caller changed them.
void commit_changed_settings(BrowserContext& ctx, const app::Settings& before);

}  // namespace quorvel::shell
