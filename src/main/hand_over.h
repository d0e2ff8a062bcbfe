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

// quorvel-browser in the folder of this process's executable.
base::Result<std::filesystem::path> browser_executable();

// Runs quorvel-browser with `args` (the arguments after the program name) in place of this process.
// Returns only when it could not be started.
base::Status hand_over_to_browser(std::span<const std::string> args);

}  // namespace quorvel::main
