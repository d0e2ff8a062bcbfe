// Routing an event into a parked instance (two switches) beside handling it in the current one, with 2 (Personal and one more) and
// with 8 open instances of 200 tabs each; allocations during the timed loop are counted through a replaced
// operator new and reported as a counter (expected: 0).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "shell/core/context.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}

// The replaced operators pair malloc with free themselves; GCC still sees free() on new's pointer inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace quorvel::shell {
namespace {

void fill(BrowserContext& ctx, int open) {
  for (int t = 0; t < 200; ++t) ctx.inst->tabs[TabId(t + 1)];
  for (int i = 1; i < open; ++i) {
    InstanceEntry& e = add_parked_instance(ctx, static_cast<uint64_t>(i));
    for (int t = 0; t < 200; ++t) e.state->tabs[TabId(i * 1000 + t)];
  }
}

void BM_EventInCurrentInstance(benchmark::State& state) {
  BrowserContext ctx;
  fill(ctx, static_cast<int>(state.range(0)));
  uint64_t handled = 0;
  const std::function<void()> work = [&] { handled += ctx.inst->tabs.size(); };
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    InstanceMarkerScope marker(ctx.current_instance);
    work();
    benchmark::DoNotOptimize(handled);
  }
  state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
}

void BM_EventInParkedInstance(benchmark::State& state) {
  BrowserContext ctx;
  const int open = static_cast<int>(state.range(0));
  fill(ctx, open);
  const uint64_t target = open > 1 ? static_cast<uint64_t>(open - 1) : 0;
  uint64_t handled = 0;
  const std::function<void()> work = [&] { handled += ctx.inst->tabs.size(); };
  const uint64_t before = g_allocations.load();
  for (auto _ : state) {
    run_in_instance(ctx, target, work);
    benchmark::DoNotOptimize(handled);
  }
  state.counters["allocations"] = static_cast<double>(g_allocations.load() - before);
}

BENCHMARK(BM_EventInCurrentInstance)->Arg(2)->Arg(8);
BENCHMARK(BM_EventInParkedInstance)->Arg(2)->Arg(8);

}  // namespace
}  // namespace quorvel::shell

BENCHMARK_MAIN();
