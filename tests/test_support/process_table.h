// The running processes as /proc lists them, for tests and benchmarks that look at a browser's process
// tree from outside.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvel::test {

struct ProcessEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  std::string name;                // the command's name as the kernel keeps it (15 bytes at most)
  unsigned long long started = 0;  // clock ticks after boot
};

// Every running process; zombies and processes that end while they are read are left out.
std::vector<ProcessEntry> running_processes();

// `root` and its descendants among `processes`, root first (nothing when `root` is not among them).
std::vector<ProcessEntry> process_tree(const std::vector<ProcessEntry>& processes, pid_t root);

}  // namespace quorvel::test
