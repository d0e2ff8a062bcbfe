// Importing 100,000 history visits over 40,000 addresses (realistic ones: many hosts, titles in several
// scripts, newest visit first as the readers give them) the way the importer does it: 2,000-visit jobs,
// each queued once the previous one's answer reached the main loop, with a stand-in for the history
// address rules. Prints the whole import's time and the p50 and p95 of one job's round trip (submit to
// answer on the main loop).
//
//   build/bench/store/import_bench [rounds]
#include <cstdlib>
#include <future>
#include <memory>

#include "bench_support.h"
#include "store/import_batch.h"
#include "store/open.h"
#include "test_support/temp_dir.h"

namespace qs = quorvel::store;
namespace qb = quorvel::bench;

namespace {

constexpr int kVisits = 100'000;
constexpr int kUrls = 40'000;

std::vector<qs::ImportedVisit> make_visits() {
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, std::string>> pages;
  for (int i = 0; i < kUrls; ++i) pages.emplace_back(qb::random_url(rng) + "i" + std::to_string(i), qb::random_title(rng));
  std::vector<qs::ImportedVisit> visits;
  for (int i = 0; i < kVisits; ++i) {
    // Every address at least once, the rest skewed towards popular ones.
    const auto& page = i < kUrls ? pages[i] : pages[(rng() % kUrls) * (rng() % kUrls) / kUrls];
    visits.push_back({page.first, page.second, rng() % 6 == 0 ? "typed" : "link",
                      1'700'000'000'000 - static_cast<int64_t>(rng() % (365LL * 86'400)) * 1000});
  }
  // As the browsers' history databases give them: newest first.
  std::sort(visits.begin(), visits.end(), [](const auto& a, const auto& b) { return a.visited_ms > b.visited_ms; });
  return visits;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const auto visits = make_visits();
  for (int round = 0; round < rounds; ++round) {
    quorvel::test::TempDir dir;
    auto loop = std::make_shared<qb::BenchLoop>();
    auto opened = qs::open_profile_store(dir.path(), loop);
    if (!opened) {
      std::fprintf(stderr, "%s\n", opened.error().to_string().c_str());
      return 1;
    }
    std::vector<double> trips;
    uint64_t added = 0;
    const auto start = qb::Clock::now();
    for (std::size_t at = 0; at < visits.size(); at += qs::kMaxImportVisitsPerCall) {
      std::vector<qs::ImportedVisit> chunk(visits.begin() + static_cast<std::ptrdiff_t>(at),
                                           visits.begin() + static_cast<std::ptrdiff_t>(std::min(visits.size(), at + qs::kMaxImportVisitsPerCall)));
      std::promise<quorvel::base::Result<qs::ImportCounts>> answer;
      const auto sent = qb::Clock::now();
      qs::import_batch_job(opened->store, "import:bench:" + std::to_string(round), std::move(chunk), qb::history_address,
                           [&](quorvel::shell::BrowserContext&, quorvel::base::Result<qs::ImportCounts> r) {
                             answer.set_value(std::move(r));
                           });
      auto r = answer.get_future().get();
      trips.push_back(qb::ms_since(sent));
      if (!r) {
        std::fprintf(stderr, "import failed: %s\n", r.error().to_string().c_str());
        return 1;
      }
      added += r->history_added;
    }
    const double total = qb::ms_since(start);
    std::printf("round %d: %d visits (%llu added) in %.0f ms\n", round, kVisits, static_cast<unsigned long long>(added), total);
    qb::print_times("  import job round trip (2,000 visits)", trips);
    qs::shutdown_profile_store(opened->store);
  }
  return 0;
}
