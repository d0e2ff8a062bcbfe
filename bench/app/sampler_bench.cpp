// Cost of one "perf" sample: a refresh of the whole /proc process table plus the tree walk, against
// `ps -e -o pid,ppid,rss,pcpu` reading the same table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>

#include "app/perf_sampler.h"

namespace {

void BM_RefreshAndSample(benchmark::State& state) {
  quorvel::platform::ProcessInfo info;
  info.refresh();
  auto own = static_cast<uint32_t>(getpid());
  for (auto _ : state) {
    info.refresh();
    info.load_args(quorvel::app::process_tree(info.processes(), own));
    auto sample = quorvel::app::sample_process_tree(info.processes(), own, 8, 1);
    benchmark::DoNotOptimize(sample);
  }
  state.counters["processes"] = static_cast<double>(info.processes().size());
}
BENCHMARK(BM_RefreshAndSample)->Unit(benchmark::kMillisecond);

void BM_PsCommand(benchmark::State& state) {
  for (auto _ : state) {
    FILE* p = popen("ps -e -o pid,ppid,rss,pcpu", "r");
    char buf[65536];
    while (fread(buf, 1, sizeof buf, p) > 0) {
    }
    pclose(p);
  }
}
BENCHMARK(BM_PsCommand)->Unit(benchmark::kMillisecond);

}  // namespace
