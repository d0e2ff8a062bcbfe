// The start-up trace: with QUORVEL_STARTUP_TRACE=1, the first time each milestone is reached one line
// "quorvel startup: <name> <ms> ms" goes to standard error, timed from the process start. Otherwise a mark
// costs one flag test.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace quorvel::chrome {

// Marks in use: "window", "first-load-start", "chrome-ready", "page-area-foreseen", "page-area",
// "first-page-loaded", "first-scan". Any thread.
void startup_trace_mark(std::string_view name);

// The line of one mark ("quorvel startup: window 1234.0 ms\n").
std::string startup_trace_line(std::string_view name, std::chrono::nanoseconds elapsed);

// The mark's work with the switch, the start instant and the output given; for tests. Each name is
// printed once per process, whichever form is called.
void startup_trace_mark_to(std::string_view name, bool enabled, std::chrono::steady_clock::time_point start,
                           std::FILE* out);

}  // namespace quorvel::chrome
