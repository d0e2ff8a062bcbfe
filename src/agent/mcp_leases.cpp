/*
 * Ties each lease file to one process by the pid in its name and the start time in its content.
 * Counting is also the cleanup, because a scan deletes the lease files that fail this check, so
 * both the writer and the watchdog sweep the folder simply by counting. The folder is the only
 * state these functions share; nothing is cached between scans.
 */
#include "agent/mcp_leases.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <string>
#include <thread>

#include "agent/service.h"
#include "app/folders.h"
#include "base/files.h"
#include "platform/proc_info.h"

namespace quorvel::agent {
namespace fs = std::filesystem;

namespace {

// A decimal number with an optional leading '+', nothing else.
template <typename T>
std::optional<T> parse_decimal(std::string_view text) {
  // std::from_chars accepts no leading plus, so it is dropped here. The next check then also
  // refuses "+-5".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '-') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the end of the text refuses "12x", where parsing stops after 12. A pid of 4294967296
  // fails as out of range for uint32_t.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Whether the lease file names a live process; nothing for a stale or malformed one.
std::optional<uint32_t> live_lease_pid(const fs::path& path, std::string_view stem) {
  auto pid = parse_decimal<uint32_t>(stem);
  if (!pid) return std::nullopt;
  auto content = base::read_file_limited(path, 64);
  if (!content) return std::nullopt;
  auto recorded = parse_decimal<uint64_t>(trim(*content));
  if (!recorded) return std::nullopt;
  // The pid alone is not enough: the system may give it to a new process after the server exits,
  // and the start time tells the two apart.
  auto started = platform::process_start_time(*pid);
  if (!started || !start_time_matches(static_cast<int64_t>(*recorded), *started)) return std::nullopt;
  return pid;
}

// Unaffected by steps of the wall clock, which would otherwise stretch or cut the idle wait.
int64_t monotonic_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

}  // namespace

std::optional<fs::path> mcp_leases_dir() {
  auto profile = app::current_profile_dir();
  if (!profile) return std::nullopt;
  return *profile / kMcpLeasesFolderName;
}

bool start_time_matches(int64_t recorded, int64_t now_reported) {
  // With a slack of 2, a recorded 1000 matches 1002 but not 1003, in either direction.
  const int64_t diff = recorded > now_reported ? recorded - now_reported : now_reported - recorded;
  return diff <= kStartTimeSlackSeconds;
}

LeaseCount count_live_mcp_leases(const fs::path& folder, bool skip_own, uint32_t own_pid) {
  LeaseCount count;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return count;
  std::size_t looked = 0;
  // Entries with other names use up the scan limit too.
  for (; it != fs::directory_iterator() && looked < kMaxLeaseEntriesPerScan; it.increment(ec), ++looked) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // A file named just ".lease" has no pid part and is left alone.
    if (name.size() <= kLeaseSuffix.size() || !name.ends_with(kLeaseSuffix)) continue;
    ++count.seen;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - kLeaseSuffix.size());
    if (auto pid = live_lease_pid(it->path(), stem)) {
      // The caller's own lease is still seen and kept on disk; it is only left out of the live
      // count.
      if (!(skip_own && *pid == own_pid)) ++count.live;
      continue;
    }
    // A failed removal does not matter to the count, and a later scan can try again.
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
  return count;
}

base::Result<fs::path> write_mcp_lease(const fs::path& folder) {
  if (auto made = base::make_private_dir(folder); !made) return std::unexpected(made.error());
  (void)count_live_mcp_leases(folder, false, 0);
  const auto pid = static_cast<uint32_t>(::getpid());
  // Read through the same function the scan uses, so the two values are comparable.
  auto started = platform::process_start_time(pid);
  if (!started) return base::fail("the start time of this process is unknown");
  const fs::path path = folder / (std::to_string(pid) + std::string(kLeaseSuffix));
  if (auto written = base::write_file_atomic(path, std::to_string(*started)); !written)
    return std::unexpected(written.error());
  return path;
}

void headless_idle_watchdog(const fs::path& folder, const std::function<void()>& quit) {
  // Starting counts as use, so the 60 seconds run from here.
  int64_t last_used = monotonic_seconds();
  bool ever_live = false;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const LeaseCount count = count_live_mcp_leases(folder, false, 0);
    const int64_t now = monotonic_seconds();
    if (count.live > 0) {
      // Only a lease that was live counts as seen: a stale file left by an earlier client must not shorten
      // the wait for the client that started this browser, which writes its lease after its first call.
      ever_live = true;
      last_used = now;
      continue;
    }
    // If the last live count was at second 100, the first count at 103 or later quits. An
    // unreadable folder counts as no live lease, so the wait runs on.
    if (now - last_used >= (ever_live ? 3 : 60)) {
      quit();
      return;
    }
  }
}

}  // namespace quorvel::agent
