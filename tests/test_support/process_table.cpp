/*
 * Takes a snapshot of the process list from /proc and picks a subtree out of such a snapshot. The
 * two steps are separate: process_tree works on the list it is given and reads nothing from the
 * system, so one snapshot can serve several roots.
 */
#include "test_support/process_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace quorvel::test {

std::vector<ProcessEntry> running_processes() {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream st(e.path() / "stat");
    std::string line;
    // A process may end between the listing and this read, so a missing line just skips it.
    if (!std::getline(st, line)) continue;
    // The name is in parentheses and may itself hold spaces and parentheses: the fields follow the last ')'.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    // For "42 (my (x) app) S 7" the last ')' and the space after it are skipped, leaving "S 7":
    // the state and the parent's pid.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    ProcessEntry p;
    rest >> state >> p.ppid;
    if (state == 'Z') continue;
    std::string skip;
    for (int field = 5; field < 22 && rest >> skip; ++field) {}  // up to starttime, the 22nd field
    rest >> p.started;
    p.pid = std::stoi(name);
    p.name = line.substr(open + 1, close - open - 1);
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<ProcessEntry> process_tree(const std::vector<ProcessEntry>& processes, pid_t root) {
  std::map<pid_t, std::vector<const ProcessEntry*>> children;
  const ProcessEntry* top = nullptr;
  for (const ProcessEntry& p : processes) {
    children[p.ppid].push_back(&p);
    if (p.pid == root) top = &p;
  }
  std::vector<ProcessEntry> out;
  if (top == nullptr) return out;
  // Holds pointers into processes, which stays unchanged throughout. A parent is always output
  // before its children.
  std::vector<const ProcessEntry*> todo{top};
  while (!todo.empty()) {
    const ProcessEntry* p = todo.back();
    todo.pop_back();
    out.push_back(*p);
    for (const ProcessEntry* c : children[p->pid]) todo.push_back(c);
  }
  return out;
}

}  // namespace quorvel::test
