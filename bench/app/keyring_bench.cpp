// Reading and writing secrets of 1, 3 and 64 chunks on the session's Secret Service (run under
// scripts/with-test-display), against one raw item lookup: the secret store's round trips made visible.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/secrets.h"
#include "platform/keychain.h"

namespace {

std::size_t bytes_for_chunks(int chunks) { return static_cast<std::size_t>(chunks) * 1200 - 600; }

void BM_WriteSecret(benchmark::State& state) {
  auto k = quorvel::platform::secret_service_keychain();
  std::string value(bytes_for_chunks(static_cast<int>(state.range(0))), 's');
  for (auto _ : state) {
    if (!quorvel::app::write_secret(*k, "bench-secret", value)) state.SkipWithError("keyring unavailable");
  }
  (void)quorvel::app::delete_secret(*k, "bench-secret");
}
BENCHMARK(BM_WriteSecret)->Arg(1)->Arg(3)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_ReadSecret(benchmark::State& state) {
  auto k = quorvel::platform::secret_service_keychain();
  std::string value(bytes_for_chunks(static_cast<int>(state.range(0))), 's');
  if (!quorvel::app::write_secret(*k, "bench-secret", value)) {
    state.SkipWithError("keyring unavailable");
    return;
  }
  for (auto _ : state) {
    auto r = quorvel::app::read_secret(*k, "bench-secret");
    benchmark::DoNotOptimize(r);
  }
  (void)quorvel::app::delete_secret(*k, "bench-secret");
}
BENCHMARK(BM_ReadSecret)->Arg(1)->Arg(3)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_RawItemLookup(benchmark::State& state) {
  auto k = quorvel::platform::secret_service_keychain();
  (void)k->set("app.quorvel.browser", "bench-raw", "v");
  for (auto _ : state) {
    auto r = k->get("app.quorvel.browser", "bench-raw");
    benchmark::DoNotOptimize(r);
  }
  (void)k->remove("app.quorvel.browser", "bench-raw");
}
BENCHMARK(BM_RawItemLookup)->Unit(benchmark::kMillisecond);

}  // namespace
