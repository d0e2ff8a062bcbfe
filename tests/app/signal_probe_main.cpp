// A process whose shutdown action never finishes: it prints "ready", and on the first SIGINT, SIGTERM or
// SIGHUP prints "shutting down <n>" and hangs, as a shutdown stuck on a lock would.
#include <unistd.h>

#include <cstdio>

#include "app/signals.h"

int main() {
  quorvel::app::install_signal_handlers([](int sig) {
    std::printf("shutting down %d\n", sig);
    std::fflush(stdout);
    for (;;) ::pause();
  });
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
