// The chrome's "rescan" and "explain" on one instance's real tab model: what the active tab is marked
// with, which engine starts, and that the verdict is published again.
#include <gtest/gtest.h>

#include "chrome/script_namespace.h"
#include "shell/verdict/verdict_commands.h"
#include "verdict/scenario/scenario.h"

namespace quorvel::shell {
namespace {

using verdict::scenario::Scenario;

// A rescan has to undo the duplicate check on snapshots: the test first shows that a repeated
// snapshot is dropped, then that the same one is handed over again after the rescan. A second tab
// in the background shows that only the active one is touched.
TEST(VerdictCommands, RescanMarksTheActivePageAndTakesItsSameSnapshotAgain) {
  Scenario s;
  TabId other = s.open_background_page("https://b.test/");
  TabId tab = s.open_page("https://a.test/");
  verdict::PageSnapshot snapshot{"https://a.test/", "<p>page</p>", "page", false, {}};
  s.verdicts.on_page_snapshot(tab, snapshot, 7);
  s.verdicts.on_page_snapshot(tab, snapshot, 7);
  ASSERT_EQ(s.host.handed.size(), 1u);  // the same content waits for its scan only once
  // Opening the page may already have run scripts in this view, so they are dropped here and the
  // count of one below covers the rescan alone.
  s.view(tab).scripts.clear();

  rescan_active_tab(s.tabs, s.verdicts);
  const tabs::Tab* t = s.tabs.tab_entry(tab);
  EXPECT_TRUE(t->page.manual_rescan);
  EXPECT_TRUE(t->user_adopted);
  // The key must be gone before the page answers, or its unchanged content would count as a
  // repeat, as the second snapshot above did.
  EXPECT_FALSE(t->page.pending_snapshot_key);
  EXPECT_FALSE(s.tabs.tab_entry(other)->page.manual_rescan);
  ASSERT_EQ(s.view(tab).scripts.size(), 1u);
  EXPECT_EQ(s.view(tab).scripts[0],
            chrome::with_script_namespace(std::string("window.__quorvelScan && window.__quorvelScan()")));
  EXPECT_TRUE(s.view(other).scripts.empty() ||
              s.view(other).scripts.back().find("quorvelScan()") == std::string::npos);

  // The page answers with the same content: it is judged again.
  s.verdicts.on_page_snapshot(tab, snapshot, 7);
  // One hand-over from before the rescan plus one after it.
  EXPECT_EQ(s.host.handed.size(), 2u);
}

TEST(VerdictCommands, ExplainStartsTheNamedOrChosenEngineAndPublishesAgain) {
  struct Case {
    std::optional<std::string> engine;
    app::ExplainEngine setting;
    std::string call;  // what the engines were asked; empty: nothing
  };
  // In the first two rows the setting names the opposite engine, so they pass only if the explicit
  // name wins; the last two name none and fall back to the setting.
  for (const Case& c : std::vector<Case>{{"claude", app::ExplainEngine::Local, "cloud_note"},
                                         {"local", app::ExplainEngine::Claude, "local_check"},
                                         {std::nullopt, app::ExplainEngine::Local, "local_check"},
                                         {std::nullopt, app::ExplainEngine::Claude, "cloud_note"}}) {
    Scenario s;
    TabId tab = s.open_page("https://a.test/");
    s.analyse(tab, verdict::scenario::plain_report());
    // The analysis may have called engines itself; clearing leaves only what the explain command
    // starts.
    s.verdicts.engine_calls.clear();
    size_t reports = s.of_type("report").size();
    app::Settings settings;
    settings.explain_engine = c.setting;
    verdict::EngineCaches caches;
    explain_active_tab(s.tabs, s.verdicts, settings, caches, c.engine);
    // The whole list is compared, so a second engine started beside the expected one fails too.
    // For tab 5 the first row expects exactly "cloud_note 5".
    EXPECT_EQ(s.verdicts.engine_calls, std::vector<std::string>{c.call + " " + std::to_string(tab)})
        << c.engine.value_or("(none)");
    EXPECT_EQ(s.of_type("report").size(), reports + 1) << c.engine.value_or("(none)");
  }
}

TEST(VerdictCommands, ExplainWithOpenAiSetsItsStateForTheShownAnalysis) {
  Scenario s;
  TabId tab = s.open_page("https://a.test/");
  app::Settings settings;
  verdict::EngineCaches caches;
  // No analysis yet: nothing to explain.
  explain_active_tab(s.tabs, s.verdicts, settings, caches, "openai");
  EXPECT_TRUE(std::holds_alternative<analysis::EngineOff>(s.tabs.tab_entry(tab)->page.engines[verdict::kOpenAiEngine]));

  s.analyse(tab, verdict::scenario::plain_report());
  size_t reports = s.of_type("report").size();
  explain_active_tab(s.tabs, s.verdicts, settings, caches, "openai");
  // With default settings and empty caches the engine ends in its no-key state, and the report is
  // still published once more so that the chrome can show it.
  EXPECT_TRUE(std::holds_alternative<analysis::EngineNoKey>(s.tabs.tab_entry(tab)->page.engines[verdict::kOpenAiEngine]));
  EXPECT_EQ(s.of_type("report").size(), reports + 1);
  // The calls were not cleared after the analysis, so only the last one is checked; rfind from
  // position 0 is a prefix test.
  EXPECT_TRUE(s.verdicts.engine_calls.empty() ||
              s.verdicts.engine_calls.back().rfind("local_check", 0) != 0);
}

TEST(VerdictCommands, ExplainWithAnUnknownEngineIsRefusedWithALine) {
  Scenario s;
  TabId tab = s.open_page("https://a.test/");
  s.analyse(tab, verdict::scenario::plain_report());
  s.verdicts.engine_calls.clear();
  size_t reports = s.of_type("report").size();
  app::Settings settings;
  verdict::EngineCaches caches;
  // Capturing starts just before the command because the output is compared whole, and earlier
  // lines would break the match.
  testing::internal::CaptureStderr();
  explain_active_tab(s.tabs, s.verdicts, settings, caches, "gemini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ignored explain: unknown engine\n");
  EXPECT_TRUE(s.verdicts.engine_calls.empty());
  // A refused command publishes nothing, unlike the no-key case above.
  EXPECT_EQ(s.of_type("report").size(), reports);
}

}  // namespace
}  // namespace quorvel::shell
