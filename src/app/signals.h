// Graceful shutdown on SIGINT, SIGTERM and SIGHUP: the handlers only write the signal number to a pipe;
// the thread "quorvel-signals" reads it, puts the default handling of the three signals back (so a second
// one ends a shutdown that hangs) and runs the shutdown action, once, with the first signal.
#pragma once

#include <functional>

namespace quorvel::app {

using ShutdownAction = std::move_only_function<void(int signal_number)>;

// Installs the handlers and starts the thread. Only the first call in a process does anything (later
// calls return false and drop their action), so the first installer's action stays.
bool install_signal_handlers(ShutdownAction action);

}  // namespace quorvel::app
