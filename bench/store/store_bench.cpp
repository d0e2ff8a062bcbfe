// Profile database benchmarks: a bookmark edit round trip in a full (50,000-item) tree, and importing
// 100,000 history visits in chunks of 2,000.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "bench_support.h"
#include "store/bookmarks.h"
#include "store/import_batch.h"
#include "store/open.h"
#include "test_support/temp_dir.h"
#include "url/url.h"

namespace qs = quorvel::store;
using quorvel::bench::BenchLoop;

namespace {

// 2 roots, 500 folders under "other", 99 addresses in each but the last: 50,000 rows.
void fill_tree(qs::Connection& conn) {
  (void)conn.exec(
      "BEGIN;"
      "WITH RECURSIVE f(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM f WHERE i < 499) "
      "INSERT INTO bookmarks (guid, parent_guid, kind, title, position, added_ms, modified_ms) "
      "SELECT printf('f%015x', i), 'other', 'folder', 'Folder ' || i, i, 0, 0 FROM f;"
      "WITH RECURSIVE u(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM u WHERE i < 49497) "
      "INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) "
      "SELECT printf('%016x', i), printf('f%015x', i / 99), 'url', 'Page number ' || i, "
      "'https://site' || (i % 997) || '.example/path/' || i, i % 99, 0, 0 FROM u;"
      "COMMIT;");
}

void BM_BookmarkRenameRoundTripIn50kTree(benchmark::State& state) {
  quorvel::test::TempDir dir;
  auto loop = std::make_shared<BenchLoop>();
  {
    auto conn = qs::open_and_migrate(dir.path() / "profile.sqlite");
    fill_tree(*conn);
    if (qs::load_bookmark_tree(*conn).value().children[1].children.size() != 500) state.SkipWithError("bad tree");
  }
  auto opened = qs::open_profile_store(dir.path(), loop);
  int n = 0;
  for (auto _ : state) {
    std::promise<bool> done;
    qs::rename_bookmark_job(opened->store, "0000000000000042", "Renamed " + std::to_string(n++),
                            [&done](quorvel::shell::BrowserContext&, quorvel::base::Result<qs::BookmarkNode> tree) {
                              done.set_value(tree.has_value());
                            });
    if (!done.get_future().get()) state.SkipWithError("rename failed");
  }
  qs::shutdown_profile_store(opened->store);
}
BENCHMARK(BM_BookmarkRenameRoundTripIn50kTree)->Unit(benchmark::kMillisecond);

// The tree read alone, which every edit's answer carries.
void BM_LoadBookmarkTree50k(benchmark::State& state) {
  quorvel::test::TempDir dir;
  auto conn = qs::open_and_migrate(dir.path() / "profile.sqlite");
  fill_tree(*conn);
  for (auto _ : state) benchmark::DoNotOptimize(qs::load_bookmark_tree(*conn).value());
}
BENCHMARK(BM_LoadBookmarkTree50k)->Unit(benchmark::kMillisecond);

std::optional<qs::HistoryAddress> history_url(std::string_view text) {
  auto parsed = quorvel::url::Url::parse(text);
  if (!parsed || !parsed->has_host()) return std::nullopt;
  return qs::HistoryAddress{parsed->href(), std::string(parsed->host_serialized())};
}

void BM_Import100kHistoryVisits(benchmark::State& state) {
  std::vector<std::vector<qs::ImportedVisit>> chunks(50);
  for (int i = 0; i < 100000; ++i) {
    chunks[i / 2000].push_back({"https://site" + std::to_string(i % 5000) + ".example/page/" + std::to_string(i % 20000),
                                "A title of an imported page " + std::to_string(i), i % 7 ? "link" : "typed",
                                1'600'000'000'000 + i * 1000LL});
  }
  for (auto _ : state) {
    state.PauseTiming();
    quorvel::test::TempDir dir;
    auto conn = qs::open_and_migrate(dir.path() / "profile.sqlite");
    state.ResumeTiming();
    uint64_t added = 0;
    for (const auto& chunk : chunks) added += qs::import_visits(*conn, "import:bench:1", chunk, history_url).value().history_added;
    if (added != 100000) state.SkipWithError("visits lost");
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_Import100kHistoryVisits)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
