// Reading state.json as start-up meets it: the strict reader and the record reader on hostile files of
// up to 16 MiB. The figure to watch is the time per megabyte staying flat as the file grows (linear),
// near 0.1 s per MB or better; a deep file is refused at the depth bound after reading only its start.
#include <benchmark/benchmark.h>

#include <string>

#include "app/state_file.h"

namespace {

// A valid document whose unknown member (or, with `in_settings`, the settings record itself) holds `keys`
// members.
std::string many_keys(std::size_t keys, bool in_settings) {
  std::string text = in_settings ? R"({"settings_version":4,"settings":{)" : R"({"settings_version":4,"unknown":{)";
  for (std::size_t i = 0; i < keys; ++i) {
    if (i != 0) text += ',';
    text += "\"k" + std::to_string(i) + "\":0";
  }
  text += "}}";
  return text;
}

std::string deep(std::size_t levels) {
  return R"({"settings_version":4,"unknown":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

void run(benchmark::State& state, const std::string& text, bool expect_ok) {
  for (auto _ : state) {
    auto parsed = quorvel::app::parse_state_text(text);
    if (parsed.has_value() != expect_ok) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_UnknownMemberKeys(benchmark::State& state) {
  run(state, many_keys(static_cast<std::size_t>(state.range(0)), false), true);
}
BENCHMARK(BM_UnknownMemberKeys)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_SettingsKeys(benchmark::State& state) {
  run(state, many_keys(static_cast<std::size_t>(state.range(0)), true), true);
}
BENCHMARK(BM_SettingsKeys)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_Deep(benchmark::State& state) { run(state, deep(static_cast<std::size_t>(state.range(0))), false); }
BENCHMARK(BM_Deep)->Arg(1'000'000)->Arg(5'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
