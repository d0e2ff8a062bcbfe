// The hand-over from the command line to the browser executable: the command line maps none of the
// browser's libraries (GTK, WebKitGTK, llama.cpp), so whatever needs them runs in quorvel-browser, which
// replaces this process (same process id, standard streams and environment) and reads the same arguments.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::main {

inline constexpr std::string_view kBrowserExecutableName = "quorvel-browser";
// The connect command's executable: it maps the keyring, GIO, libcurl and libsodium, which the command line
// itself never needs, so `quorvel --help` and `scan` start without them.
inline constexpr std::string_view kConnectExecutableName = "quorvel-connect";

// quorvel-browser in the folder of this process's executable.
base::Result<std::filesystem::path> browser_executable();

// Runs quorvel-browser with `args` (the arguments after the program name) in place of this process.
// Returns only when it could not be started.
base::Status hand_over_to_browser(std::span<const std::string> args);

// Runs the executable `name` beside this one with `args` in place of this process; returns only when it
// could not be started.
base::Status hand_over_to(std::string_view name, std::span<const std::string> args);

}  // namespace quorvel::main
