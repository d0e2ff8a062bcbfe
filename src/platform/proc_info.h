// Process and system information from /proc: physical memory, online CPUs, and the process table with
// each process's parent, name, arguments, resident memory and CPU use since the previous refresh.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

struct ProcessEntry {
  uint32_t pid = 0;
  std::optional<uint32_t> parent;  // none for a process without a parent (ppid 0)
  std::string name;                // as the kernel reports it (comm), raw bytes
  std::vector<std::string> args;   // the command line; fetched once, while it is still empty
  uint64_t memory = 0;             // resident bytes
  float cpu = 0;                   // percent of one logical CPU since the previous refresh; 0 the first time
};

using ProcessTable = std::map<uint32_t, ProcessEntry>;

// A handle that holds the process table between refreshes, so CPU use is measured over the time since the
// previous refresh of the same handle.
class ProcessInfo {
 public:
  // Rereads every process; ended ones are dropped. Command lines are kept from the previous refresh and
  // are not read here (see load_args).
  void refresh();
  // Reads the command line of each listed process whose argument list is still empty.
  void load_args(const std::vector<uint32_t>& pids);
  const ProcessTable& processes() const { return table_; }

 private:
  struct Times {
    uint64_t ticks = 0;       // utime + stime
    uint64_t start_time = 0;  // tells a reused pid apart
  };
  ProcessTable table_;
  std::map<uint32_t, Times> times_;
  int64_t last_refresh_ns_ = 0;
};

// When the process started, in whole seconds since the epoch: field 22 of /proc/PID/stat over the clock-tick
// rate, plus the boot time of /proc/stat. None when either cannot be read.
std::optional<int64_t> process_start_time(uint32_t pid);

// Who a process is inside its own pid namespace (a sandboxed web process sees only that): the namespace's
// inode and the process's pid there. A process outside any sandbox has our namespace and its own pid.
struct NamespacedPid {
  uint64_t pid_namespace = 0;
  uint32_t pid = 0;
  friend bool operator==(const NamespacedPid&, const NamespacedPid&) = default;
  friend auto operator<=>(const NamespacedPid&, const NamespacedPid&) = default;
};
// The same seen from outside, for process `pid` of our namespace: the inode of /proc/PID/ns/pid and the
// innermost pid of the "NSpid:" line of /proc/PID/status. None when either cannot be read.
std::optional<NamespacedPid> namespaced_pid(uint32_t pid);
// The calling process's own.
std::optional<NamespacedPid> own_namespaced_pid();
// The innermost pid of a /proc/PID/status text's "NSpid:" line.
std::optional<uint32_t> innermost_ns_pid(const std::string& status);

// Physical memory in bytes (0 when unknown).
uint64_t physical_memory_bytes();
// Logical CPUs online; 0 when the count cannot be read.
uint64_t online_cpu_count();

}  // namespace quorvel::platform
