// The process resource sampler behind the chrome's performance panel: on each request it measures the
// browser's own process and every process descended from it (memory and CPU, by kind) and hands one
// sample back. It has no timer of its own; a burst of queued requests yields one sample.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/json.h"
#include "platform/proc_info.h"

namespace quorvel::app {

enum class ProcessKind : uint8_t { App, Engine, Renderer, Gpu, Utility, Helper };

// "app", "engine", "renderer", "gpu", "utility", "helper".
std::string_view process_kind_name(ProcessKind kind);

struct ProcessSample {
  std::string name;  // invalid UTF-8 replaced by U+FFFD
  uint64_t memory = 0;
  uint32_t pid = 0;
  float cpu = 0;  // percent of the whole computer, 0 to 100
  ProcessKind kind = ProcessKind::Helper;
  // For the engine's web processes: who it is inside its sandbox, which the page it shows names.
  std::optional<platform::NamespacedPid> identity;
};

struct PerfSample {
  std::vector<ProcessSample> processes;  // memory descending, then pid ascending
  uint64_t memory = 0;
  uint64_t total_memory = 0;
  uint64_t cpus = 1;
  float cpu = 0;  // sum of the processes' cpu, at most 100
};

// One request of the main thread: empty.
struct PerfRequest {};

// The sample of one pid of the refreshed table, or nothing when it is no longer there.
std::optional<ProcessSample> describe_process(const platform::ProcessTable& table, uint32_t pid, uint32_t own_pid,
                                              uint64_t cpus);

// `own_pid` and its descendants, each once, breadth first (children in table order); cycles are harmless.
std::vector<uint32_t> process_tree(const platform::ProcessTable& table, uint32_t own_pid);

// The sample of the tree under `own_pid` in a refreshed table.
PerfSample sample_process_tree(const platform::ProcessTable& table, uint32_t own_pid, uint64_t cpus,
                               uint64_t total_memory);

// Delivers a sample to the main loop; false when the loop has gone away (the sample is then dropped).
using PerfPublisher = std::function<bool(PerfSample)>;

// The body of the "perf" thread: waits for requests until every sender is gone, and answers each burst
// with one sample of `own_pid`'s tree (this process by default).
void perf_sampler_thread(base::Receiver<PerfRequest> requests, PerfPublisher publish,
                         std::optional<uint32_t> own_pid = std::nullopt);

// Starts the "perf" thread. An exception inside it ends that thread only; the next request of the main
// thread then finds the channel closed and starts a new one.
std::thread start_perf_sampler(base::Receiver<PerfRequest> requests, PerfPublisher publish);

// The sample's part of the chrome's "perf" message: {"processes":[{"pid","kind","name","memory","cpu"}],
// "memory","cpu","total_memory","cpus"}, a CPU value that is not finite written as null. The shell adds
// "type" and the tabs.
base::json perf_sample_json(const PerfSample& sample);

// The main thread's side of the sampler: keeps the sending end of the request channel and starts the
// "perf" thread on the first request, or anew when the previous one has ended. Never blocks.
class PerfSampler {
 public:
  explicit PerfSampler(PerfPublisher publish) : publish_(std::move(publish)) {}
  // Ends the request channel and waits for the thread.
  ~PerfSampler();
  PerfSampler(const PerfSampler&) = delete;
  PerfSampler& operator=(const PerfSampler&) = delete;

  // One "perf.sample" request.
  void request();

 private:
  PerfPublisher publish_;
  base::Sender<PerfRequest> sender_;
  std::vector<std::thread> threads_;  // the running one last; ended ones are joined on the next start
};

}  // namespace quorvel::app
