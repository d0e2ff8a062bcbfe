#include "test_support/window_manager.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "test_support/x_server.h"

namespace quorvel::test {

std::optional<std::string> find_openbox() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    auto candidate = std::filesystem::path(dir) / "openbox";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

base::Result<std::unique_ptr<ManagedDisplay>> ManagedDisplay::start(const std::string& openbox,
                                                                     std::chrono::seconds lifetime,
                                                                     const std::string& screen) {
  auto made = std::unique_ptr<ManagedDisplay>(new ManagedDisplay);
  auto server = start_x_server(screen, lifetime);
  if (!server) return base::fail(server.error());
  made->xvfb_ = std::move(server->process);
  made->display_ = server->display;
  ProcessOptions wm;
  wm.env["DISPLAY"] = made->display_;
  wm.timeout = lifetime;
  // The start-up command runs once openbox manages the screen.
  made->openbox_ = std::make_unique<ChildProcess>(
      openbox, std::vector<std::string>{"--sm-disable", "--startup", "echo quorvel-openbox-ready"}, wm);
  if (!made->openbox_->wait_for_output("quorvel-openbox-ready", std::chrono::seconds(20))) {
    return base::fail("openbox did not start: " + made->openbox_->err_so_far());
  }
  return made;
}

}  // namespace quorvel::test
