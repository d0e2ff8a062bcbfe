// The chrome's "plugins." commands: offering a package file for confirmation, installing the confirmed
// package and removing an installed one. Packages live only in the settings' three plugin slots.
#pragma once

#include <memory>
#include <string_view>

#include "platform/file_dialogs.h"
#include "shell/core/context.h"

namespace quorvel::shell {

inline constexpr std::size_t kMaxPluginFileBytes = 16'384;
inline constexpr std::string_view kPluginUnreadable = "Could not read a supported browser plugin package";
inline constexpr std::string_view kPluginDialogTitle = "Install browser plugin";
inline constexpr std::string_view kPluginFileType = "Quorvel plugin";

// `body` is the command's text as the chrome sent it: the package it carries is read by the strict
// reader, so a key given twice is refused.
void handle_plugins_command(BrowserContext& ctx, std::string_view body, platform::FileDialogs& dialogs);

void install_plugins_commands(BrowserContext& ctx, std::shared_ptr<platform::FileDialogs> dialogs);

}  // namespace quorvel::shell
