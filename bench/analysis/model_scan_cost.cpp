// What the shipped model bundle adds to a page's analysis: every page of a gold file is analysed by the rules alone
// and with models/tier1.json, the two alternating page by page and round by round; each page keeps its fastest
// time of each kind, and the medians of both and their ratio are printed, with the bundle's load time.
// Run: build/bench/analysis/model_scan_cost GOLD.jsonl [ROUNDS]   (GOLD: e.g. the cache gold file of
// scripts/train-model or bench/eval/real/run.py; its html paths are read as given)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/model/model_bundle.h"
#include "analysis/pipeline/provenance.h"
#include "base/json.h"

namespace {

using namespace quorvel::analysis;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double seconds_of(const PageInput& input, const ModelBundle* bundle) {
  const auto start = Clock::now();
  const ProvenanceReport report = analyze_provenance(input, bundle);
  const double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (report.score > 100) std::puts("");  // keeps the report from being optimised away
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: model_scan_cost GOLD.jsonl [ROUNDS]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  std::ifstream bundle_file(QUORVEL_SOURCE_DIR "/models/tier1.json");
  std::stringstream text;
  text << bundle_file.rdbuf();
  const auto load_start = Clock::now();
  auto bundle = load_model_bundle(text.str());
  const double load_ms = std::chrono::duration<double, std::milli>(Clock::now() - load_start).count();
  if (!bundle) {
    std::fprintf(stderr, "models/tier1.json: %s\n", bundle.error().to_string().c_str());
    return 1;
  }

  std::vector<PageInput> pages;
  std::ifstream gold(argv[1]);
  for (std::string line; std::getline(gold, line);) {
    if (line.empty()) continue;
    const auto row = quorvel::base::json::parse(line);
    std::ifstream html(row["html"].get<std::string>());
    std::stringstream body;
    body << html.rdbuf();
    pages.push_back(PageInput{row["url"].get<std::string>(), body.str(), {}, {}, std::nullopt});
  }
  if (pages.empty()) {
    std::fprintf(stderr, "%s: no pages\n", argv[1]);
    return 1;
  }

  std::vector<double> rules(pages.size(), 1e9), model(pages.size(), 1e9);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < pages.size(); ++i) {
      // Alternate which kind goes first, so that neither always meets a warm cache.
      if ((r + i) % 2) {
        rules[i] = std::min(rules[i], seconds_of(pages[i], nullptr));
        model[i] = std::min(model[i], seconds_of(pages[i], &*bundle));
      } else {
        model[i] = std::min(model[i], seconds_of(pages[i], &*bundle));
        rules[i] = std::min(rules[i], seconds_of(pages[i], nullptr));
      }
    }
  }
  const double mr = median(rules) * 1e3, mm = median(model) * 1e3;
  std::printf("%zu pages, %d rounds, bundle %s (%zu bytes, loaded in %.2f ms)\n", pages.size(), rounds,
              bundle->id.c_str(), text.str().size(), load_ms);
  std::printf("median analysis: rules %.3f ms, with bundle %.3f ms, ratio %.3f\n", mr, mm, mm / mr);
  return 0;
}
