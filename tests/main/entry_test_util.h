// Shared by the entry tests (and the data folder tests, which start the entry): the environment a child process of quorvel gets, with a private home.
#pragma once

#include <filesystem>
#include <string>

#include "test_support/run_process.h"

namespace quorvel::test {

// A child environment whose home is `home`, with every variable that moves the data or profile folder
// removed.
inline ProcessOptions options_with_home(const std::filesystem::path& home) {
  ProcessOptions o;
  o.env["HOME"] = home.string();
  o.unset_env = {"XDG_DATA_HOME",       "QUORVEL_PROFILE_DIR",   "TOLVINA_PROFILE_DIR",
                 "PLONIX_PROFILE_DIR",  "QUORVEL_STARTUP_TRACE", "QUORVEL_MODEL"};
  // In quorvel-testing the browser path stops at its start instead of opening a window.
  o.env["QUORVEL_TEST_STOP_BROWSER"] = "1";
  o.timeout = std::chrono::seconds(30);
  return o;
}

inline std::string entry_probe() { return QUORVEL_ENTRY_PROBE; }

}  // namespace quorvel::test
