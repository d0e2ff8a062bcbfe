/*
 * Checks how engine states are kept for a tab and the page they were set for, and how a tab's
 * analysed page is turned into identifiers. The state tests set or finish a state under a tab
 * number and page id, then read it back with the same pair or another one. Finished results also
 * go to a cache under a key of their own, which does not depend on the page still matching. The
 * last test changes one tab in place and compares the identifiers before and after.
 */
#include <gtest/gtest.h>

#include "analysis/report/analysis_contract.h"
#include "analysis/report/provenance_report.h"
#include "shell/tabs/tab_queries.h"
#include "tabs/tab.h"

namespace quorvel::shell {
namespace {

// Sets only the verdict, so two results in a test are told apart by that text alone.
analysis::EngineReady ready(std::string verdict) {
  analysis::ClaudeResult r;
  r.verdict = std::move(verdict);
  return analysis::EngineReady{r};
}

TEST(TabLocalStates, StatesBelongToThePageTheyWereSetFor) {
  TabLocalStates s;
  EXPECT_TRUE(std::holds_alternative<analysis::EngineOff>(s.state(1, "p1")));
  s.set(1, "p1", analysis::EnginePending{});
  EXPECT_TRUE(std::holds_alternative<analysis::EnginePending>(s.state(1, "p1")));
  // The tab moved on: the old page's state is not shown for the new one, nor for another tab.
  EXPECT_TRUE(std::holds_alternative<analysis::EngineOff>(s.state(1, "p2")));
  EXPECT_TRUE(std::holds_alternative<analysis::EngineOff>(s.state(2, "p1")));
}

TEST(TabLocalStates, AFinishedCheckAppliesOnlyToTheSamePageButIsCachedEither) {
  TabLocalStates s;
  s.set(1, "p1", analysis::EnginePending{});
  // The two page ids differ, so finish returns false and p1 stays pending, yet the result can be
  // read back under k1.
  EXPECT_FALSE(s.finish(1, "p2", "p1", "k1", ready("stale")));
  EXPECT_TRUE(std::holds_alternative<analysis::EnginePending>(s.state(1, "p1")));
  ASSERT_TRUE(s.cached("k1"));
  EXPECT_EQ(s.cached("k1")->verdict, "stale");

  EXPECT_TRUE(s.finish(1, "p1", "p1", "k2", ready("fresh")));
  // std::get_if returns a pointer into the variant it is given, so the state is held in a local
  // that outlives the checks below.
  analysis::EngineState now = s.state(1, "p1");
  auto* state = std::get_if<analysis::EngineReady>(&now);
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->result.verdict, "fresh");
  // Errors are shown but never cached.
  EXPECT_TRUE(s.finish(1, "p1", "p1", "k3", analysis::EngineError{"down"}));
  EXPECT_FALSE(s.cached("k3"));
  // The tab last held the error, so reading EngineOff afterwards shows that its entry is gone.
  s.forget_tab(1);
  EXPECT_TRUE(std::holds_alternative<analysis::EngineOff>(s.state(1, "p1")));
}

}  // namespace
}  // namespace quorvel::shell

namespace quorvel::shell {
namespace {

TEST(TabPageOf, TheAnalysedPageWithIdentifiersThatFollowThePage) {
  tabs::Tab tab(7, true);
  EXPECT_FALSE(tab_page_of(tab)) << "no analysis record yet";
  auto report = std::make_shared<analysis::ProvenanceReport>();
  report->url = "https://example.test/a";
  report->sign_in = true;
  tab.page.report = report;
  tab.page.load_gen = 3;
  auto page = tab_page_of(tab);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->private_tab);
  EXPECT_TRUE(page->sign_in);
  EXPECT_EQ(page->url, "https://example.test/a");
  EXPECT_EQ(page->digest, analysis::analysis_contract_text(*report));
  EXPECT_EQ(tab_page_of(tab)->page_key, page->page_key) << "one page, one key";
  // The next load of the tab is another page for the local check; another address another cache key.
  tab.page.load_gen = 4;
  EXPECT_NE(tab_page_of(tab)->page_id, page->page_id);
  // The tab shares this report through its pointer, so the new address is what the next
  // tab_page_of call reads.
  report->url = "https://example.test/b";
  EXPECT_NE(tab_page_of(tab)->page_key, page->page_key);
}

}  // namespace
}  // namespace quorvel::shell
