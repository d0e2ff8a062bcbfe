// The day's counters on one instance's real tab model: a page is read once per load, private tabs are
// never counted, a new day starts from zero, and only public new-tab pages are shown the counts.
#include <gtest/gtest.h>

#include "pagetools/day_counts.h"
#include "shell/core/day_counters.h"
#include "verdict/scenario/scenario.h"

namespace quorvel::shell {
namespace {

using verdict::scenario::Scenario;

constexpr int64_t kDayMs = 86'400'000;
// Noon UTC of day 20,000.
constexpr DayClock kNoon{20'000 * kDayMs + kDayMs / 2, 0};

TEST(DayCounters, APageIsReadOncePerLoadAndNeverInAPrivateTab) {
  Scenario s;
  app::DayCounts today{20'000, 3, 1, 2, 4};
  TabId tab = s.open_page("https://a.test/");
  EXPECT_TRUE(update_daily_counter(s.tabs, today, tab, kNoon));
  EXPECT_FALSE(update_daily_counter(s.tabs, today, tab, kNoon));  // the verdict published again
  EXPECT_EQ(today, (app::DayCounts{20'000, 4, 1, 2, 4}));

  s.start_load(tab, "https://a.test/next");
  s.finish_load(tab);
  EXPECT_TRUE(update_daily_counter(s.tabs, today, tab, kNoon));
  EXPECT_EQ(today.read, 5u);

  TabId hidden = s.open_page("https://p.test/", true);
  EXPECT_FALSE(update_daily_counter(s.tabs, today, hidden, kNoon));
  EXPECT_EQ(today.read, 5u);
  EXPECT_FALSE(update_daily_counter(s.tabs, today, 9999, kNoon));
}

TEST(DayCounters, EveryPublishedVerdictAsksForTheReadCount) {
  Scenario s;
  TabId tab = s.open_page("https://a.test/");
  EXPECT_TRUE(s.verdicts.read_counted.empty());  // no verdict yet
  s.analyse(tab, verdict::scenario::plain_report());
  ASSERT_FALSE(s.verdicts.read_counted.empty());
  EXPECT_EQ(s.verdicts.read_counted.back(), tab);
}

TEST(DayCounters, TheFirstReadOfANewDayStartsEveryCounterOver) {
  Scenario s;
  TabId tab = s.open_page("https://a.test/");
  app::DayCounts today{20'000, 3, 1, 2, 4};
  // 23:30 UTC is already the next day 60 minutes east of UTC.
  DayClock late{20'000 * kDayMs + kDayMs - 30 * 60'000, 60};
  EXPECT_TRUE(update_daily_counter(s.tabs, today, tab, late));
  EXPECT_EQ(today, (app::DayCounts{20'001, 1, 0, 0, 0}));
}

TEST(DayCounters, OnlyPublicNewTabPagesAreShownTheDaysCounts) {
  Scenario s;
  TabId page = s.open_page("https://a.test/");
  s.tabs.new_tab_command(false);
  TabId blank = *s.tabs.active_tab;
  s.tabs.new_tab_command(true);
  TabId private_blank = *s.tabs.active_tab;
  ASSERT_TRUE(s.tabs.tab_entry(blank)->url.empty());
  for (TabId id : {page, blank, private_blank}) s.view(id).scripts.clear();

  app::DayCounts today{20'000, 3, 1, 2, 4};
  refresh_today_all_tabs(s.tabs, today, kNoon);
  EXPECT_TRUE(s.view(page).scripts.empty());
  EXPECT_TRUE(s.view(private_blank).scripts.empty());
  ASSERT_EQ(s.view(blank).scripts.size(), 1u);
  EXPECT_EQ(s.view(blank).scripts[0],
            R"(window.quorvelToday && window.quorvelToday({"hidden":1,"read":3,"results_hidden":4,"warned":2}))");

  // Counts of another day are not today's.
  refresh_today_all_tabs(s.tabs, today, DayClock{kNoon.now_ms + kDayMs, 0});
  ASSERT_EQ(s.view(blank).scripts.size(), 2u);
  EXPECT_EQ(s.view(blank).scripts[1],
            R"(window.quorvelToday && window.quorvelToday({"hidden":0,"read":0,"results_hidden":0,"warned":0}))");
}

}  // namespace
}  // namespace quorvel::shell
