// The scenario kit itself: a page goes from checking to judged through the real tab model, and the site
// rules it writes come back from the profile database file.
#include <gtest/gtest.h>

#include "verdict/scenario/scenario.h"

namespace quorvel::verdict::scenario {
namespace {

TEST(ScenarioKit, APageIsCheckedThenJudgedAndItsReportPosted) {
  Scenario s;
  TabId tab = s.open_page("https://plain.test/");
  EXPECT_EQ(s.gate(tab), kGateChecking);
  EXPECT_FALSE(s.view(tab).visible) << "a checking page is not shown";
  EXPECT_TRUE(s.view(tab).held) << "it is held, so its scan runs as on a page on screen";
  s.analyse(tab, plain_report());
  EXPECT_EQ(s.gate(tab), kGateOpen);
  EXPECT_TRUE(s.view(tab).visible);
  EXPECT_FALSE(s.view(tab).held);
  auto report = s.last("report");
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["tab"], tab);
  EXPECT_EQ((*report)["report"]["url"], "https://plain.test/");
  ASSERT_EQ(s.verdicts.remembered.size(), 1u);
  EXPECT_EQ(s.verdicts.remembered[0].url, "https://plain.test/");
}

TEST(ScenarioKit, SiteRulesAreReadBackFromTheProfileFile) {
  Scenario s;
  TabId tab = s.open_page("https://shown.test/");
  s.set_site_rule("shown.test", "always_show");
  EXPECT_TRUE(host_always_shown(s.tabs, "shown.test"));
  auto site = s.last("site");
  ASSERT_TRUE(site);
  EXPECT_EQ((*site)["rule"], (base::json{{"always_show", true}, {"no_score", false}}));
  EXPECT_TRUE(std::filesystem::exists(s.host.db_path()));
  (void)tab;
}

}  // namespace
}  // namespace quorvel::verdict::scenario
