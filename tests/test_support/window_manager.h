// A private X display with a window manager, for the tests whose windows must behave as on a desktop
// (framed, focused, granted full screen): an Xvfb server of its own, managed by openbox. A bare X server
// ignores full-screen requests and never frames a window, so those tests start one of these.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "test_support/run_process.h"

namespace quorvel::test {

// What a test that needs the window manager says when it skips.
inline constexpr const char* kNoOpenbox = "openbox is not installed (scripts/install-deps installs it): skipped";

// The openbox program on PATH, or none.
std::optional<std::string> find_openbox();

class ManagedDisplay {
 public:
  // Starts the server and openbox on it, and returns once openbox manages the screen. `lifetime` bounds
  // both (they are killed after it, or when this object goes).
  static base::Result<std::unique_ptr<ManagedDisplay>> start(const std::string& openbox,
                                                             std::chrono::seconds lifetime = std::chrono::seconds(600),
                                                             const std::string& screen = "1280x1024x24");
  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> openbox_;
  std::string display_;
};

}  // namespace quorvel::test
