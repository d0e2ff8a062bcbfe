// The verdict memory's cost per judged page and the hidden-site test's cost per listed page, on a full
// memory (2,000 hosts of 50 pages each), against a bare hash insertion of the same record.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/settings.h"
#include "url/predicates.h"
#include "verdict/hidden_site.h"
#include "verdict/search_page.h"
#include "verdict/verdict_memory.h"

namespace quorvel::verdict {
namespace {

SiteVerdict record(uint8_t score) {
  SiteVerdict v;
  v.label = "Likely AI-built";
  v.kind = "visited";
  v.score = score;
  v.level = score >= 70 ? VerdictLevel::likely_ai : VerdictLevel::unlikely_ai;
  return v;
}

std::string address(int host, int page) {
  return "https://www.site-" + std::to_string(host) + ".example/articles/" + std::to_string(page) + "?utm_source=x";
}

VerdictMemory full_memory() {
  VerdictMemory m;
  for (int h = 0; h < 1999; ++h)
    for (int p = 0; p < 50; ++p) remember_page_verdict(m, address(h, p), record(static_cast<uint8_t>(p * 2)), false);
  return m;
}

// A known page of a host that holds 50 pages: the update plus the majority pass over all 50.
void BM_RememberKnownPage(benchmark::State& state) {
  VerdictMemory m = full_memory();
  std::vector<std::string> urls;
  for (int i = 0; i < 256; ++i) urls.push_back(address(i * 7, i % 50));
  std::size_t i = 0;
  for (auto _ : state) {
    remember_page_verdict(m, urls[i++ & 255], record(80), false);
    benchmark::DoNotOptimize(m.host_verdicts.size());
  }
}
BENCHMARK(BM_RememberKnownPage);

// The floor: one insertion of the same record under the same key into a map of the same size.
void BM_BareInsertion(benchmark::State& state) {
  SiteVerdictMap map;
  for (int h = 0; h < 2000; ++h) map[address(h, 0)] = record(1);
  std::vector<std::string> urls;
  for (int i = 0; i < 256; ++i) urls.push_back(address(i * 7, 0));
  std::size_t i = 0;
  for (auto _ : state) {
    map.insert_or_assign(urls[i++ & 255], record(80));
    benchmark::DoNotOptimize(map.size());
  }
}
BENCHMARK(BM_BareInsertion);

// The address work inside each record: the host and the cleaned public address (two URL parses), and the
// host-only verdict's table lookups.
void BM_AddressAndHostWork(benchmark::State& state) {
  std::vector<std::string> urls;
  for (int i = 0; i < 256; ++i) urls.push_back(address(i * 7, i % 50));
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& u = urls[i++ & 255];
    auto host = url::normalized_host(u);
    benchmark::DoNotOptimize(clean_public_url(u));
    benchmark::DoNotOptimize(builder_site_verdict(*host));
  }
}
BENCHMARK(BM_AddressAndHostWork);

void BM_IsHiddenAiSite(benchmark::State& state) {
  VerdictMemory m = full_memory();
  app::Settings settings;
  SiteRuleHosts rules;
  verdict::CorrectionIndex corrections;
  std::unordered_set<std::string> revealed;
  HiddenSiteInputs in{settings, m, rules, corrections, revealed};
  std::vector<std::string> urls;
  for (int i = 0; i < 256; ++i) urls.push_back(address(i * 11, 3));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(is_hidden_ai_site(in, urls[i++ & 255]));
}
BENCHMARK(BM_IsHiddenAiSite);

}  // namespace
}  // namespace quorvel::verdict

BENCHMARK_MAIN();
