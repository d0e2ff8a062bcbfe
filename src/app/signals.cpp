#include "app/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/error.h"
#include "base/thread.h"

namespace quorvel::app {
namespace {

constexpr int kShutdownSignals[] = {SIGINT, SIGTERM, SIGHUP};
int g_signal_pipe_write = -1;

void on_signal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  (void)!::write(g_signal_pipe_write, &byte, 1);
  errno = saved;
}

}  // namespace

bool install_signal_handlers(ShutdownAction action) {
  static std::mutex mu;
  static bool installed = false;
  std::lock_guard lock(mu);
  if (installed) return false;
  installed = true;

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "could not install signal handlers: %s\n", base::errno_text(errno).c_str());
    return true;
  }
  // A full pipe must never block a handler.
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  g_signal_pipe_write = fds[1];
  int read_end = fds[0];
  base::spawn_named_thread("quorvel-signals", [read_end, action = std::move(action)]() mutable {
    unsigned char byte = 0;
    ssize_t n;
    do n = ::read(read_end, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) return;
    // From here on a second signal does what it would without us: a shutdown that hangs can still be
    // ended with another Ctrl-C.
    for (int sig : kShutdownSignals) ::signal(sig, SIG_DFL);
    action(byte);
  }).detach();

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kShutdownSignals) ::sigaction(sig, &sa, nullptr);
  return true;
}

}  // namespace quorvel::app
