#include "chrome/startup_trace.h"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "app/once_values.h"

namespace quorvel::chrome {

std::string startup_trace_line(std::string_view name, std::chrono::nanoseconds elapsed) {
  double ms = static_cast<double>(elapsed.count()) / 1'000'000.0;
  return fmt::format("quorvel startup: {} {:.1f} ms\n", name, ms);
}

void startup_trace_mark_to(std::string_view name, bool enabled, std::chrono::steady_clock::time_point start,
                           std::FILE* out) {
  if (!enabled) return;
  static std::mutex mu;
  static std::set<std::string, std::less<>> printed;
  std::lock_guard lock(mu);
  if (printed.contains(name)) return;
  printed.emplace(name);
  // Written under the lock so lines never interleave.
  std::string line = startup_trace_line(name, std::chrono::steady_clock::now() - start);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

void startup_trace_mark(std::string_view name) {
  if (!app::startup_trace_enabled()) return;
  startup_trace_mark_to(name, true, app::start_instant(), stderr);
}

}  // namespace quorvel::chrome
