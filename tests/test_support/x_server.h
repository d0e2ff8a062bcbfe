// A private Xvfb server for a test that needs a second screen or one of another size, on a display number
// reserved the way the browser's headless display reserves one (platform/x_display_slot.h), so that servers
// starting and ending around it in other tests never take its socket.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "test_support/run_process.h"

namespace quorvel::test {

struct XServer {
  std::unique_ptr<ChildProcess> process;  // ends the server when it goes
  std::string display;                    // ":N", for DISPLAY
};

// Starts Xvfb with `screen` ("WIDTHxHEIGHTxDEPTH") and returns once it accepts clients. `lifetime` bounds
// the server (it is killed after it).
base::Result<XServer> start_x_server(const std::string& screen, std::chrono::milliseconds lifetime);

}  // namespace quorvel::test
