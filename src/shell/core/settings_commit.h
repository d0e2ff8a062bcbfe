// The one way the shell's command handlers hand a settings change on: `commit_settings` (dependent settings
// normalised, state saved, applied everywhere, the "settings" message), unless a test installed another.
#pragma once

#include <functional>

#include "app/settings.h"
#include "shell/core/context.h"

namespace quorvel::shell {

using SettingsCommit = std::function<void(BrowserContext&, const app::Settings& before)>;

// Replaces the process-wide commit (main thread only); an empty function restores the plain one.
void set_settings_commit(SettingsCommit commit);

// Commits the current instance's settings, which were `before` until the caller changed them.
void commit_changed_settings(BrowserContext& ctx, const app::Settings& before);

// After the settings were changed from `previous`: invalid plugin slots emptied, the streaming cover put up
// when streaming starts, state.json saved shortly, every difference applied, and the "settings" message.
// The settings wiring (shell/ui/settings_command.cpp) carries it out.
void commit_settings(BrowserContext& ctx, const app::Settings& previous);

}  // namespace quorvel::shell
