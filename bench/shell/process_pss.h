// PSS and private memory of a browser's process tree read from outside (/proc/PID/smaps_rollup), for the
// whole-process comparisons beside MiniBrowser and GNOME Web. Private memory (Private_Clean + Private_Dirty)
// is what the process alone holds: unlike PSS it does not move with what other processes on the machine
// share with it, so it can be compared on a busy machine.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "test_support/process_table.h"

namespace quorvel::bench {

// The engine's web processes by the name the kernel keeps (15 bytes of "WebKitWebProcess").
inline constexpr std::string_view kWebProcess = "WebKitWebProces";

struct ProcessPss : test::ProcessEntry {
  double mb = 0;          // PSS
  double private_mb = 0;  // Private_Clean + Private_Dirty
};

// PSS and private memory of a process and each of its descendants, in the order they started.
inline std::vector<ProcessPss> tree_processes(pid_t root) {
  std::vector<ProcessPss> out;
  for (test::ProcessEntry& entry : test::process_tree(test::running_processes(), root)) {
    ProcessPss p{std::move(entry)};
    std::ifstream in("/proc/" + std::to_string(p.pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Pss:")) p.mb += std::stod(line.substr(4)) / 1024.0;
      else if (line.starts_with("Private_Clean:")) p.private_mb += std::stod(line.substr(14)) / 1024.0;
      else if (line.starts_with("Private_Dirty:")) p.private_mb += std::stod(line.substr(14)) / 1024.0;
    }
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(), [](const ProcessPss& a, const ProcessPss& b) {
    return a.started != b.started ? a.started < b.started : a.pid < b.pid;
  });
  return out;
}

inline double total_mb(const std::vector<ProcessPss>& processes) {
  double mb = 0;
  for (const auto& p : processes) mb += p.mb;
  return mb;
}

inline double total_private_mb(const std::vector<ProcessPss>& processes) {
  double mb = 0;
  for (const auto& p : processes) mb += p.private_mb;
  return mb;
}

// Processor time (user and system) the tree has used, ms: each live process's own and that of the children
// it has reaped.
inline double tree_cpu_ms(pid_t root) {
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  double ms = 0;
  for (const test::ProcessEntry& entry : test::process_tree(test::running_processes(), root)) {
    std::ifstream in("/proc/" + std::to_string(entry.pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's name, which ends at the last ')': state is the first, utime the 12th.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int i = 1; i <= 15 && fields >> field; ++i)
      if (i >= 12) ms += std::stod(field) * tick_ms;  // utime, stime, cutime, cstime
  }
  return ms;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace quorvel::bench
