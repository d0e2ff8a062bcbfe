#include "test_support/x_server.h"

#include <csignal>

#include "platform/x_display_slot.h"

namespace quorvel::test {

base::Result<XServer> start_x_server(const std::string& screen, std::chrono::milliseconds lifetime) {
  std::string last = "no display number was free";
  int after = platform::kFirstPrivateDisplay - 1;
  // Another program's server may hold a number without reserving it; Xvfb then refuses it and the next
  // number is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto slot = platform::XDisplaySlot::reserve_after(after);
    if (!slot) return base::fail(slot.error());
    after = slot->number();
    ProcessOptions options;
    options.timeout = lifetime;
    options.keep_fds = {slot->lock_fd()};
    // Killed outright, the server would leave its socket file behind.
    options.stop_signal = SIGTERM;
    auto server = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{slot->name(), "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
        options);
    // The server holds the lock from here on.
    slot->release();
    if (server->wait_for_output("\n", std::chrono::seconds(20))) {
      std::string out = server->out_so_far();
      return XServer{std::move(server), ":" + out.substr(0, out.find('\n'))};
    }
    last = "Xvfb did not start: " + server->err_so_far();
  }
  return base::fail(last);
}

}  // namespace quorvel::test
