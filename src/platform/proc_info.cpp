/*
 * Reads process facts from /proc and system totals from sysconf. ProcessInfo::refresh rebuilds the
 * process table in one pass and keeps each process's CPU ticks and start time in times_, so the
 * next pass can turn the difference into a percentage. Command lines are not read in that pass:
 * load_args fills them in afterwards for chosen pids, and refresh carries them over while the
 * process stays the same. The free functions keep no state between calls and answer none or 0 when
 * the system can't tell.
 */
#include "platform/proc_info.h"

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace quorvel::platform {
namespace {

// Reads a small /proc file whole; nothing when it cannot be opened (the process has ended).
std::optional<std::string> read_proc_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Bounds the memory used: reading stops once more than 1 MiB is held, and what was read so far
    // is returned.
    if (out.size() > (1u << 20)) break;
  }
  ::close(fd);
  return out;
}

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Times are in clock ticks: start_time counts from boot, and ticks is user plus system time.
// Memory is in pages.
struct Stat {
  std::string name;
  uint32_t ppid = 0;
  uint64_t ticks = 0;
  uint64_t start_time = 0;
  uint64_t rss_pages = 0;
};

// /proc/PID/stat: "pid (comm) state ppid ..."; comm may itself hold spaces and parentheses, so the fields
// after it are found from the last ')'.
std::optional<Stat> parse_stat(const std::string& text) {
  auto open = text.find('(');
  auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  Stat st;
  // "7 (a) b) S 1 ..." gives the name "a) b", then "S" as field 3 and "1" as field 4.
  st.name = text.substr(open + 1, close - open - 1);
  std::vector<std::string_view> fields;  // fields[0] is field 3 (state)
  std::string_view rest(text);
  rest.remove_prefix(close + 1);
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto end = rest.find(' ');
    fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // Field 24, the highest one read below, sits at index 21, so 22 entries are needed.
  if (fields.size() < 22) return std::nullopt;
  auto num = [&](std::size_t field) { return std::strtoull(std::string(fields[field - 3]).c_str(), nullptr, 10); };
  st.ppid = static_cast<uint32_t>(num(4));
  st.ticks = num(14) + num(15);
  st.start_time = num(22);
  st.rss_pages = num(24);
  return st;
}

std::vector<std::string> parse_cmdline(const std::string& raw) {
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    // Arguments end in NUL: "ls\0-l\0" gives "ls" and "-l". A last piece without a NUL is kept,
    // and empty arguments hold their place.
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

}  // namespace

void ProcessInfo::refresh() {
  static const long ticks_per_second = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  static const uint64_t page_size = sysconf(_SC_PAGESIZE) > 0 ? static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) : 4096;
  int64_t now = monotonic_ns();
  double elapsed_s = last_refresh_ns_ == 0 ? 0.0 : static_cast<double>(now - last_refresh_ns_) / 1e9;
  last_refresh_ns_ = now;

  ProcessTable next;
  std::map<uint32_t, Times> next_times;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) {
    table_.clear();
    times_.clear();
    return;
  }
  while (dirent* ent = ::readdir(dir)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(ent->d_name, &end, 10);
    // Keeps only names that are a whole number, which skips entries such as "self" and "meminfo".
    if (end == ent->d_name || *end != '\0' || pid == 0 || pid > UINT32_MAX) continue;
    std::string base = "/proc/" + std::string(ent->d_name);
    auto stat_text = read_proc_file(base + "/stat");
    // A process can end between the listing and this read; it is then left out.
    if (!stat_text) continue;
    auto st = parse_stat(*stat_text);
    if (!st) continue;
    ProcessEntry e;
    e.pid = static_cast<uint32_t>(pid);
    if (st->ppid != 0) e.parent = st->ppid;
    e.name = std::move(st->name);
    e.memory = st->rss_pages * page_size;
    auto prev_time = times_.find(e.pid);
    // Pids are reused, so the same pid with another start time is a different process and inherits
    // neither CPU history nor arguments.
    bool same_process = prev_time != times_.end() && prev_time->second.start_time == st->start_time;
    if (same_process && elapsed_s > 0 && st->ticks >= prev_time->second.ticks) {
      // 50 ticks at 100 per second are 0.5 s of CPU time; over 2 s elapsed that is 25 percent.
      // Several busy threads can exceed 100.
      double used_s = static_cast<double>(st->ticks - prev_time->second.ticks) / static_cast<double>(ticks_per_second);
      e.cpu = static_cast<float>(used_s / elapsed_s * 100.0);
    }
    auto prev = table_.find(e.pid);
    if (same_process && prev != table_.end()) e.args = std::move(prev->second.args);
    next_times[e.pid] = Times{st->ticks, st->start_time};
    next.emplace(e.pid, std::move(e));
  }
  ::closedir(dir);
  table_ = std::move(next);
  times_ = std::move(next_times);
}

void ProcessInfo::load_args(const std::vector<uint32_t>& pids) {
  for (uint32_t pid : pids) {
    auto it = table_.find(pid);
    // Works on the last refresh's table and doesn't read loaded arguments again; a process whose
    // command line came out empty is tried on each call.
    if (it == table_.end() || !it->second.args.empty()) continue;
    if (auto cmdline = read_proc_file("/proc/" + std::to_string(pid) + "/cmdline")) {
      it->second.args = parse_cmdline(*cmdline);
    }
  }
}

uint64_t physical_memory_bytes() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
}

uint64_t online_cpu_count() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

std::optional<int64_t> process_start_time(uint32_t pid) {
  auto stat_text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat_text) return std::nullopt;
  auto st = parse_stat(*stat_text);
  if (!st) return std::nullopt;
  auto system = read_proc_file("/proc/stat");
  if (!system) return std::nullopt;
  auto at = system->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  const int64_t boot = std::strtoll(system->c_str() + at + 7, nullptr, 10);
  const long ticks = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  // With a boot time of 1000, 250 ticks at 100 per second give 1002; the division drops the
  // fraction.
  return boot + static_cast<int64_t>(st->start_time / static_cast<uint64_t>(ticks));
}

std::optional<uint32_t> innermost_ns_pid(const std::string& status) {
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find('\n', at);
    if (end == std::string::npos) end = status.size();
    std::string_view line(status.data() + at, end - at);
    if (line.starts_with("NSpid:")) {
      std::optional<uint32_t> last;
      std::size_t i = 6;
      while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        uint64_t value = 0;
        std::size_t digits = 0;
        // UINT32_MAX has ten digits; an eleventh is left unread and fails the separator check
        // below.
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 10) {
          value = value * 10 + static_cast<uint64_t>(line[i] - '0');
          ++i, ++digits;
        }
        if (digits == 0 || value == 0 || value > UINT32_MAX) return std::nullopt;
        // Later numbers replace earlier ones: "NSpid:\t4021\t7" gives 7, the pid in the innermost
        // namespace.
        last = static_cast<uint32_t>(value);
        if (i < line.size() && line[i] != ' ' && line[i] != '\t') return std::nullopt;
      }
      return last;
    }
    at = end + 1;
  }
  return std::nullopt;
}

namespace {

std::optional<NamespacedPid> namespaced_pid_at(const std::string& base, std::optional<uint32_t> own) {
  struct stat ns {};
  // stat follows the link to the namespace itself, whose inode number is shared by the processes
  // in it.
  if (::stat((base + "/ns/pid").c_str(), &ns) != 0) return std::nullopt;
  std::optional<uint32_t> inner = own;
  if (!inner) {
    auto status = read_proc_file(base + "/status");
    if (!status) return std::nullopt;
    inner = innermost_ns_pid(*status);
  }
  if (!inner) return std::nullopt;
  return NamespacedPid{static_cast<uint64_t>(ns.st_ino), *inner};
}

}  // namespace

std::optional<NamespacedPid> namespaced_pid(uint32_t pid) {
  return namespaced_pid_at("/proc/" + std::to_string(pid), std::nullopt);
}

std::optional<NamespacedPid> own_namespaced_pid() {
  // getpid already answers in the caller's own namespace, so the status file needn't be read.
  return namespaced_pid_at("/proc/self", static_cast<uint32_t>(::getpid()));
}

}  // namespace quorvel::platform
