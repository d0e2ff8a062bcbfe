// The browser's start: the browser lock or the hand-off of the command-line address to the browser that
// already runs, then the application, the main window and its chrome, the profile database and the
// context, and the main loop for the rest of the process's life.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace quorvel::shell {

// Returns after a hand-off to the running browser and after the loop ends (shut-down ran); an error when
// start-up fails. Main thread only.
base::Status run_browser(std::optional<std::string> url);

}  // namespace quorvel::shell
