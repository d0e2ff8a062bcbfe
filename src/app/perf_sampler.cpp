/*
 * Measures the memory and CPU of a process and its descendants on a worker thread, once per burst
 * of requests. PerfSampler::request sends an empty message over a channel; the thread refreshes
 * the process table, walks the tree from its own pid, builds a sorted PerfSample and hands it to
 * the publisher. The channel also controls the thread's life: dropping the sender ends its loop,
 * and a failed send tells request() to start a new thread. The functions that take a ProcessTable
 * work on that table alone, without touching the thread.
 */
#include "app/perf_sampler.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <system_error>

#include "app/utf8_text.h"
#include "base/strings.h"
#include "base/thread.h"

namespace quorvel::app {

namespace {

// The pid is tested first, so the app's own process is App whatever its name. For names containing
// "webview" or "webkit" in any letter case, the first --type= argument decides, and a process
// without one is the Engine.
ProcessKind kind_of(const platform::ProcessEntry& e, uint32_t own_pid) {
  if (e.pid == own_pid) return ProcessKind::App;
  std::string lower = base::ascii_lower(e.name);
  if (lower.find("webview") == std::string::npos && lower.find("webkit") == std::string::npos) {
    return ProcessKind::Helper;
  }
  for (const auto& arg : e.args) {
    if (arg.size() >= 7 && arg.starts_with("--type=")) {
      if (arg == "--type=renderer") return ProcessKind::Renderer;
      if (arg == "--type=gpu-process") return ProcessKind::Gpu;
      return ProcessKind::Utility;
    }
  }
  return ProcessKind::Engine;
}

}  // namespace

std::string_view process_kind_name(ProcessKind kind) {
  switch (kind) {
    case ProcessKind::App: return "app";
    case ProcessKind::Engine: return "engine";
    case ProcessKind::Renderer: return "renderer";
    case ProcessKind::Gpu: return "gpu";
    case ProcessKind::Utility: return "utility";
    case ProcessKind::Helper: return "helper";
  }
  return "helper";
}

std::optional<ProcessSample> describe_process(const platform::ProcessTable& table, uint32_t pid, uint32_t own_pid,
                                              uint64_t cpus) {
  auto it = table.find(pid);
  if (it == table.end()) return std::nullopt;
  const auto& e = it->second;
  ProcessSample s;
  s.name = replace_invalid_utf8(e.name);
  s.memory = e.memory;
  s.pid = pid;
  // The table's figure is divided by the processor count to give a share of the whole computer:
  // 200 on 8 processors becomes 25. A count of zero is taken as 1.
  s.cpu = std::clamp(e.cpu / static_cast<float>(cpus == 0 ? 1 : cpus), 0.0f, 100.0f);
  s.kind = kind_of(e, own_pid);
  return s;
}

std::vector<uint32_t> process_tree(const platform::ProcessTable& table, uint32_t own_pid) {
  std::map<uint32_t, std::vector<uint32_t>> children;
  for (const auto& [pid, e] : table) {
    // A process listed as its own parent is not entered as a child.
    if (e.parent && *e.parent != pid) children[*e.parent].push_back(pid);
  }
  std::vector<uint32_t> walk = {own_pid};
  std::set<uint32_t> visited = {own_pid};
  // The result doubles as the queue: children are appended while the loop moves forward. With 11
  // and 12 under 10, and 13 under 11, the walk gives 10, 11, 12, 13. It goes by index because
  // push_back may move the elements, and `visited` makes a parent cycle end.
  for (std::size_t at = 0; at < walk.size(); ++at) {
    auto it = children.find(walk[at]);
    if (it == children.end()) continue;
    for (uint32_t child : it->second) {
      if (visited.insert(child).second) walk.push_back(child);
    }
  }
  return walk;
}

PerfSample sample_process_tree(const platform::ProcessTable& table, uint32_t own_pid, uint64_t cpus,
                               uint64_t total_memory) {
  PerfSample out;
  out.cpus = cpus == 0 ? 1 : cpus;
  out.total_memory = total_memory;
  for (uint32_t pid : process_tree(table, own_pid)) {
    // A pid missing from the table is skipped; process_tree puts own_pid in the walk without
    // checking that it is there.
    if (auto s = describe_process(table, pid, own_pid, out.cpus)) out.processes.push_back(std::move(*s));
  }
  // Equal memory falls back to the pid, so rows do not swap places between samples for that reason
  // alone.
  std::stable_sort(out.processes.begin(), out.processes.end(), [](const ProcessSample& a, const ProcessSample& b) {
    if (a.memory != b.memory) return a.memory > b.memory;
    return a.pid < b.pid;
  });
  float cpu = 0;
  for (const auto& p : out.processes) {
    out.memory += p.memory;
    cpu += p.cpu;
  }
  out.cpu = std::min(cpu, 100.0f);
  return out;
}

void perf_sampler_thread(base::Receiver<PerfRequest> requests, PerfPublisher publish, std::optional<uint32_t> own_pid) {
  platform::ProcessInfo info;
  const uint64_t total_memory = platform::physical_memory_bytes();
  uint64_t cpus = platform::online_cpu_count();
  if (cpus == 0) cpus = 1;
  const uint32_t own = own_pid.value_or(static_cast<uint32_t>(::getpid()));
  while (requests.recv()) {
    // Empties the queue before measuring, so three waiting requests yield one sample. A request
    // that arrives after this gets a sample of its own.
    while (requests.try_recv()) {
    }
    // Must come before load_args, which needs the tree of the current table, and the arguments
    // must be loaded before sampling because kind_of reads them.
    info.refresh();
    // Only the tree's command lines matter for the kinds; the rest of the table is never shown.
    info.load_args(process_tree(info.processes(), own));
    PerfSample sample = sample_process_tree(info.processes(), own, cpus, total_memory);
    for (auto& p : sample.processes) {
      // Only a prefix is compared, so a process name cut short by the system still matches.
      if (p.kind == ProcessKind::Engine && p.name.starts_with("WebKitWebProc")) p.identity = platform::namespaced_pid(p.pid);
    }
    (void)publish(std::move(sample));
  }
}

std::thread start_perf_sampler(base::Receiver<PerfRequest> requests, PerfPublisher publish) {
  return base::spawn_named_thread("perf", [rx = std::move(requests), publish = std::move(publish)]() mutable {
    // An exception that left the thread function would terminate the whole process.
    try {
      perf_sampler_thread(std::move(rx), std::move(publish));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the perf sampler stopped: %s\n", e.what());
    }
  });
}

base::json perf_sample_json(const PerfSample& sample) {
  // JSON has no way to write infinity or NaN, so such a value becomes null.
  auto cpu_json = [](float v) { return std::isfinite(v) ? base::json(v) : base::json(); };
  base::json processes = base::json::array();
  for (const auto& p : sample.processes) {
    base::json item = base::json::object();
    item["pid"] = p.pid;
    item["kind"] = std::string(process_kind_name(p.kind));
    item["name"] = p.name;
    item["memory"] = p.memory;
    item["cpu"] = cpu_json(p.cpu);
    processes.push_back(std::move(item));
  }
  base::json out = base::json::object();
  out["processes"] = std::move(processes);
  out["memory"] = sample.memory;
  out["cpu"] = cpu_json(sample.cpu);
  out["total_memory"] = sample.total_memory;
  out["cpus"] = sample.cpus;
  return out;
}

PerfSampler::~PerfSampler() {
  // The sender has to go first: the thread sleeps in recv() until the channel closes, and the join
  // below would otherwise never return.
  sender_ = base::Sender<PerfRequest>();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void PerfSampler::request() {
  if (sender_ && sender_.send(PerfRequest{})) return;
  // No thread yet, or it has ended: a fresh channel and a fresh thread. An ended thread has already
  // returned, so joining it here does not wait.
  sender_ = base::Sender<PerfRequest>();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  auto [tx, rx] = base::make_channel<PerfRequest>();
  try {
    // The publisher is copied, not moved, because a later restart needs it again.
    threads_.push_back(start_perf_sampler(std::move(rx), publish_));
  } catch (const std::system_error& e) {
    // No sampler this time: the pages are still measured, and the next request tries again.
    std::fprintf(stderr, "could not start the performance sampler: %s\n", e.what());
    // sender_ is still empty here, which is what sends the next request() down the start path
    // again.
    return;
  }
  // Stored only once the thread exists, so a sender held here belongs to a channel that was given
  // a receiver thread.
  sender_ = std::move(tx);
  sender_.send(PerfRequest{});
}

}  // namespace quorvel::app
