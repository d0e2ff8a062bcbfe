// session.json on the main thread: the snapshot of a 200-tab strip with groups (the target is well under
// 1 ms), the serialisation handed to the writer, and a 200-tab restore from the file up to the first page
// shown (one page view made). build/bench/tabs/session_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <filesystem>

#include "tabs/fake_host.h"
#include "tabs/session.h"
#include "tabs/tab_json.h"
#include "test_support/temp_dir.h"

using namespace quorvel;

namespace {

void fill(tabs::TabModel& model) {
  std::vector<tabs::TabId> ids;
  for (int i = 0; i < 200; ++i) {
    auto tab = std::make_unique<tabs::Tab>(tabs::take_next_tab_id(), false);
    tab->url = "https://site" + std::to_string(i % 37) + ".test/articles/" + std::to_string(i) + "?ref=feed#top";
    tab->title = "An article title that is of an ordinary length, number " + std::to_string(i);
    tab->pinned = i < 5;
    ids.push_back(tab->id);
    model.insert_tab(std::move(tab), tabs::TabPlacement::at(model.regular_ids.size()));
  }
  for (int g = 0; g < 20; ++g) {
    std::vector<tabs::TabId> members(ids.begin() + 10 + g * 8, ids.begin() + 14 + g * 8);
    (void)model.create_group(members, "Group " + std::to_string(g), tabs::GroupColor::Unset, g % 2 == 0);
  }
}

void BM_Snapshot200(benchmark::State& state) {
  tabs::testing::FakeHost host;
  tabs::TabModel model{host};
  fill(model);
  for (auto _ : state) {
    auto s = tabs::build_session_snapshot(model, model.regular_ids[3], 1, true);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Snapshot200)->Unit(benchmark::kMicrosecond);

void BM_SnapshotAndText200(benchmark::State& state) {
  tabs::testing::FakeHost host;
  tabs::TabModel model{host};
  fill(model);
  for (auto _ : state) {
    std::string text = tabs::session_text(tabs::build_session_snapshot(model, std::nullopt, 1, true));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnapshotAndText200)->Unit(benchmark::kMicrosecond);

// The 200-tab "tabs" message the chrome gets, written straight to text, against the JSON value per tab and
// its dump that it replaces; the host keeps the text only, so no parse is counted.
struct TextHost : tabs::testing::FakeHost {
  std::size_t bytes = 0;
  void post_text_to_chrome(std::string_view, std::string text) override { bytes += text.size(); }
};

void BM_TabListText200(benchmark::State& state) {
  TextHost host;
  tabs::TabModel model{host};
  fill(model);
  for (auto _ : state) {
    model.post_tab_list();
    benchmark::DoNotOptimize(host.bytes);
  }
}
BENCHMARK(BM_TabListText200)->Unit(benchmark::kMicrosecond);

void BM_TabListJsonDump200(benchmark::State& state) {
  tabs::testing::FakeHost host;
  tabs::TabModel model{host};
  fill(model);
  for (auto _ : state) {
    base::json list = base::json::array();
    for (tabs::TabId id : model.ordered_tab_ids())
      list.push_back(tabs::tab_json(*model.tabs[id], host.is_search_page(model.tabs[id]->url)));
    std::string text = base::dump_compact(base::json{{"type", "tabs"},
                                                     {"tabs", std::move(list)},
                                                     {"groups", model.groups_json()},
                                                     {"active", nullptr},
                                                     {"recent", model.recent_tab_ids()},
                                                     {"can_reopen", false}});
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_TabListJsonDump200)->Unit(benchmark::kMicrosecond);

void BM_Restore200ToFirstPage(benchmark::State& state) {
  test::TempDir dir;
  std::filesystem::path file = dir.path() / "session.json";
  {
    tabs::testing::FakeHost host;
    tabs::TabModel model{host};
    fill(model);
    (void)tabs::write_session_file(file, tabs::build_session_snapshot(model, model.regular_ids[7], 1, true));
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto host = std::make_unique<tabs::testing::FakeHost>();
    auto model = std::make_unique<tabs::TabModel>(*host);
    state.ResumeTiming();
    tabs::SessionRead read = tabs::read_session_file(file);
    tabs::clean_session(read.session, true);
    auto ids = tabs::restore_session_tabs(*model, read.session);
    model->activate_tab(ids[read.session.active]);
    if (host->views.size() != 1) state.SkipWithError("more than one page view was made");
    state.PauseTiming();
    model.reset();
    host.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Restore200ToFirstPage)->Unit(benchmark::kMicrosecond);

}  // namespace
