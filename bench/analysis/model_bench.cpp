// The model path of the analysis: building the feature vector of a report, evaluating three heads of 30 and 180 trees of
// depth 6 per page, loading a bundle of about 1 MB, and the whole "eval" pass over the shipped gold set.
// Run: build/bench/analysis/model_bench
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include <fmt/format.h>

#include "analysis/eval/eval.h"
#include "analysis/model/features.h"
#include "analysis/model/heads.h"
#include "analysis/model/model_bundle.h"
#include "analysis/pipeline/provenance.h"

namespace {

using namespace quorvel::analysis;

// A full binary tree of the given depth over random features and thresholds, as JSON text.
void tree_json(std::string& out, int depth, std::mt19937& rng, std::size_t features) {
  // Depth 0 is a leaf, so depth 6 gives 64 leaves under 63 splits.
  if (depth == 0) {
    out += fmt::format(R"({{"leaf_value":{:.6f}}})", std::uniform_real_distribution<double>(-1, 1)(rng));
    return;
  }
  out += fmt::format(R"({{"split_feature":{},"threshold":{:.4f},"missing_type":"NaN","default_left":true,"left_child":)",
                     rng() % features, std::uniform_real_distribution<double>(0, 5)(rng));
  // Both subtrees draw from the one generator passed by reference, left first, so they differ from
  // each other.
  tree_json(out, depth - 1, rng, features);
  out += R"(,"right_child":)";
  tree_json(out, depth - 1, rng, features);
  out += "}";
}

// The fixed seed makes every call with the same arguments return the same text within a build.
// Feature names come from feature_names(), and tree_json picks split indexes below their count, so
// no split points outside the list.
std::string bundle_text(int trees, int depth) {
  std::mt19937 rng(7);
  const std::vector<std::string> names = feature_names();
  std::string out = R"({"format":"quorvel-tier1","version":1,"id":"bench","features":[)";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ",\"" : "\"") + names[i] + "\"";
  out += R"(],"heads":{)";
  for (const char* head : {"ai_built", "slop", "spoof"}) {
    // The comma is left out only for the head that starts with "a", which has to stay the first
    // and the only such name for the JSON to be valid.
    out += fmt::format(R"({}"{}":{{"calibration":{{"a":1,"b":0}},"trees":[)", head[0] == 'a' ? "" : ",", head);
    for (int t = 0; t < trees; ++t) {
      if (t) out += ",";
      tree_json(out, depth, rng, names.size());
    }
    out += "]}";
  }
  return out + "}}";
}

ProvenanceReport sample_report() {
  std::string html = "<!doctype html><html><head><title>Vite App</title></head><body><div id=\"root\">";
  for (int i = 0; i < 300; ++i)
    html += "<div class=\"rounded-lg border bg-card p-6 flex gap-2\" data-lov-id=\"x\"><p>Card text</p></div>";
  html += "</div></body></html>";
  return analyze_provenance(PageInput{"https://x.lovable.app/", html, {}, {}, std::nullopt});
}

void BM_FeatureVector(benchmark::State& state) {
  const ProvenanceReport report = sample_report();
  for (auto _ : state) benchmark::DoNotOptimize(feature_vector(report));
}
BENCHMARK(BM_FeatureVector);

void BM_ThreeHeads(benchmark::State& state) {
  auto bundle = load_model_bundle(bundle_text(static_cast<int>(state.range(0)), 6));
  // SkipWithError does not leave the function, so the return is needed to keep the code below from
  // using a bundle that failed to load.
  if (!bundle) {
    state.SkipWithError(bundle.error().to_string().c_str());
    return;
  }
  // The report and the model input are made once outside the loop, so only the evaluation of the
  // heads is timed. With Arg(30) that is 90 trees per iteration, with Arg(180) 540.
  const std::vector<double> input = model_input(*bundle, feature_vector(sample_report()));
  for (auto _ : state) {
    for (const char* head : {"ai_built", "slop", "spoof"}) benchmark::DoNotOptimize(head_outcome(*bundle, input, head));
  }
}
BENCHMARK(BM_ThreeHeads)->Arg(30)->Arg(180);

void BM_LoadBundle(benchmark::State& state) {
  const std::string text = bundle_text(100, 6);
  state.counters["bytes"] = static_cast<double>(text.size());
  // The loaded bundle is a temporary, so freeing it is part of the measured time.
  for (auto _ : state) benchmark::DoNotOptimize(load_model_bundle(text));
}
BENCHMARK(BM_LoadBundle)->Unit(benchmark::kMillisecond);

void BM_EvalShippedGoldSet(benchmark::State& state) {
  EvalOptions options{.gold = QUORVEL_SOURCE_DIR "/tests/fixtures/gold/gold.jsonl"};
  std::size_t rows = 0;
  for (auto _ : state) {
    auto report = evaluate_gold_set(options);
    // A failed evaluation counts as 0 rows, which shows as a rate of 0.
    rows = report ? (*report)["rows"].get<std::size_t>() : 0;
  }
  // rows holds the count of one pass; the flag multiplies it by the iterations before dividing by
  // the time, so 200 rows over 10 iterations in 4 s give 500 rows/s.
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EvalShippedGoldSet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
