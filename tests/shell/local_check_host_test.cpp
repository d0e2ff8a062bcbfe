#include "shell/local_check_host.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/provenance.h"
#include "verdict/fake_tabs.h"

namespace quorvel::shell {
namespace {

using verdict::kLocalModelEngine;

analysis::EngineReady answer(std::string model, double probability = 0.9) {
  analysis::ClaudeResult r;
  r.probability = probability;
  r.verdict = "likely_ai";
  r.model = std::move(model);
  return analysis::EngineReady{r};
}

struct LocalCheckHost : ::testing::Test {
  verdict::test::FakeTabs tabs;
  LocalResultCache cache;
  std::optional<std::string> model = "q:1";

  void SetUp() override { show(1, "https://a.example/", 5); }
  // The tab shows an analysed page of this address, its report answering scan `seq`.
  void show(verdict::TabId id, const std::string& url, uint64_t seq) {
    auto& t = tabs.add(id, url);
    auto report = std::make_shared<analysis::ProvenanceReport>();
    report->url = url;
    t.verdict.report = report;
    t.verdict.report_scan_token = seq;
    tabs.active = id;
  }
  localai::TabPage page(verdict::TabId id = 1) { return *local_tab_page(tabs, id); }
  const analysis::EngineState& slot(verdict::TabId id = 1) { return tabs.tabs[id].verdict.engines[kLocalModelEngine]; }
  void apply(uint64_t seq, uint64_t key, analysis::EngineState s) {
    apply_local_engine_state(tabs, cache, model, 1, seq, key, std::move(s));
  }
  bool refreshed() { return tabs.called("tab_state 1"); }
};

TEST_F(LocalCheckHost, AnAnswerForTheShownPageFillsTheLocalSlotAndRepublishesTheReport) {
  auto p = page();
  apply(p.seq, p.analysis_key, answer("q:1"));
  ASSERT_TRUE(std::holds_alternative<analysis::EngineReady>(slot()));
  ASSERT_NE(cache.get(p.analysis_key), nullptr);
  EXPECT_TRUE(refreshed());
  ASSERT_EQ(tabs.chrome.size(), 1u);
  EXPECT_EQ(tabs.chrome[0]["type"], "report");
  auto sources = tabs.chrome[0]["fuse"]["sources"];
  EXPECT_NE(std::find(sources.begin(), sources.end(), "local_model"), sources.end()) << sources.dump();
  // States other than answers land the same way, and are never cached.
  apply(p.seq, p.analysis_key, analysis::EngineError{"boom"});
  EXPECT_TRUE(std::holds_alternative<analysis::EngineError>(slot()));
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(LocalCheckHost, StaleAnswersAreDropped) {
  auto p = page();
  // Another model (the user picked a new one meanwhile): neither the cache nor the tab changes.
  apply(p.seq, p.analysis_key, answer("other:1"));
  model.reset();
  apply(p.seq, p.analysis_key, answer("q:1"));
  model = "q:1";
  EXPECT_TRUE(std::holds_alternative<analysis::EngineOff>(slot()));
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(refreshed());

  // The tab has moved on to another page: the answer is cached under its key, the tab keeps its state.
  show(1, "https://b.example/", 6);
  apply(p.seq, p.analysis_key, answer("q:1"));
  EXPECT_TRUE(std::holds_alternative<analysis::EngineOff>(slot()));
  EXPECT_NE(cache.get(p.analysis_key), nullptr);
  EXPECT_FALSE(refreshed());

  // A closed tab, or one whose page has no report: nothing but the cache.
  apply_local_engine_state(tabs, cache, model, 9, p.seq, p.analysis_key, analysis::EnginePending{});
  tabs.tabs[1].verdict.report.reset();
  apply(6, p.analysis_key, analysis::EnginePending{});
  EXPECT_TRUE(tabs.calls.empty());
}

TEST_F(LocalCheckHost, TheSameContentAnalysedAgainTakesTheAnswer) {
  auto before = page();
  show(1, "https://a.example/", 8);  // the same page, analysed again: a new scan, the same content
  auto after = page();
  ASSERT_NE(after.seq, before.seq);
  ASSERT_EQ(after.analysis_key, before.analysis_key);
  apply(before.seq, before.analysis_key, answer("q:1"));
  EXPECT_TRUE(std::holds_alternative<analysis::EngineReady>(slot()));
  // The same scan with other content (a key that does not match) is still that page.
  apply(after.seq, 42, analysis::EngineError{"late"});
  EXPECT_TRUE(std::holds_alternative<analysis::EngineError>(slot()));
}

TEST(LocalResultCache, TheSixtyFifthKeyEmptiesTheCacheFirst) {
  LocalResultCache cache;
  for (uint64_t k = 1; k <= 64; ++k) cache.put(k, answer("q:1").result);
  EXPECT_EQ(cache.size(), 64u);
  cache.put(64, answer("q:1", 0.1).result);  // a key it holds is replaced in place
  EXPECT_EQ(cache.size(), 64u);
  EXPECT_DOUBLE_EQ(cache.get(64)->probability, 0.1);
  cache.put(65, answer("q:1").result);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get(1), nullptr);
  EXPECT_NE(cache.get(65), nullptr);
}

TEST_F(LocalCheckHost, TheInstanceChecksAnswerFromTheCacheOnlyForTheModelChosenNow) {
  TabLocalChecks checks;
  EXPECT_EQ(checks.tab_page(1), std::nullopt) << "nothing before a verdict is attached";
  checks.attach(tabs);
  auto p = *checks.tab_page(1);
  checks.set(1, analysis::EnginePending{}, model);
  EXPECT_TRUE(std::holds_alternative<analysis::EnginePending>(checks.state(1)));
  checks.finish(1, p.seq, p.analysis_key, answer("q:1"), model);
  EXPECT_TRUE(std::holds_alternative<analysis::EngineReady>(checks.state(1)));
  EXPECT_TRUE(checks.cached(p.analysis_key, model));
  EXPECT_FALSE(checks.cached(p.analysis_key, std::string("other:1"))) << "another model asks afresh";
  EXPECT_FALSE(checks.cached(p.analysis_key, std::nullopt));
}

}  // namespace
}  // namespace quorvel::shell
