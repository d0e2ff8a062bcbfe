// The one way the shell's command handlers hand a settings change on: `commit_settings` (dependent settings
// normalised, state saved, applied everywhere, the "settings" message), unless a test installed another.
#pragma once

#include <functional>

#include "app/plugin_package.h"
#include "app/settings.h"
#include "base/error.h"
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

// Puts a package that `is_valid_package` accepts into its id's slot and commits. Any other package is
// refused before a slot changes (it would otherwise replace an installed package and then be removed).
// The settings wiring carries it out.
base::Status apply_plugin_package(BrowserContext& ctx, const app::PluginPackage& package);

// What the wirings that follow the settings do once a change from `previous` was applied; the commit calls
// them in this order, after the tabs, the verdicts and Local Only were brought in line. Each wiring answers
// its own.
// The local AI's canvas (shell/localai): canvas work stops when the chat plugin is no longer ready, and a
// new browser theme takes the theme back from the canvas's proposed appearance.
void canvas_after_settings_change(BrowserContext& ctx, const app::Settings& previous);
// The coding-session pane (shell/session): the reset when the Coding session package went away, and the
// page's visibility (the streaming cover may have changed).
void session_after_settings_change(BrowserContext& ctx, const app::Settings& previous);
// The self-update (shell/update): a change of Personal's auto_update or local_only re-arms the schedule and
// posts the status.
void update_settings_changed(BrowserContext& ctx, const app::Settings& previous);
// The personal page scripts (shell/personal), last, after the assistant access: the browsing mods in every
// open tab when a setting they read changed, and the blur in every open tab, forced when `previous` held a
// browser plugin.
void personal_scripts_after_settings(BrowserContext& ctx, const app::Settings& previous);

}  // namespace quorvel::shell
