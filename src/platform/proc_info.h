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

// Physical memory in bytes (0 when unknown).
uint64_t physical_memory_bytes();
// Logical CPUs online; 0 when the count cannot be read.
uint64_t online_cpu_count();

}  // namespace quorvel::platform
