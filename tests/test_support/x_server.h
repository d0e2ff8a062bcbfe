// A private Xvfb server for a test that needs a second screen or one of another size, on a display number
// reserved the way the browser's headless display reserves one (platform/x_display_slot.h), so that servers
// starting and ending around it in other tests never take its socket.
#pragma once

#include <chrono>
#include <memory>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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

// The root window of `display` as it shows now, as rows of RGB bytes; also written to `file` as a PPM
// image for a person to look at. Width 0 when it could not be read. Read in this process: a test
// waiting for a frame captures many times a second, and a program started for each capture would take
// the processor time the browser needs to draw that frame.
struct RootImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
RootImage capture_root(const std::string& display, const std::filesystem::path& file);

}  // namespace quorvel::test
