// When an inactive tab's timers are armed, on the fake clock: the deadlines per mode, counted from the time
// the tab became inactive, and the same delays under an agent session.
#include <gtest/gtest.h>

#include "tabs/fake_host.h"

namespace quorvel::tabs {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

struct RestTimers : ::testing::Test {
  testing::FakeHost host;
  TabModel model{host};
  TabId hidden = 0, shown = 0;

  void SetUp() override {
    host.prefs.block_ai = false;
    hidden = open("https://rest.test/");
    shown = open("https://shown.test/");  // leaving `hidden` marks it inactive now
  }
  TabId open(const std::string& url) {
    TabId id = *model.open_tab(TabPlacement::top(), false, url, false, NavTransition::Typed);
    model.handle_page_load(id, url, kLoadStarted);
    model.handle_page_load(id, url, kLoadCommitted);
    model.handle_page_load(id, url, kLoadFinished);
    return id;
  }
  // The deadlines armed, as offsets from now, in arming order.
  std::vector<Clock::duration> deadlines() {
    std::vector<Clock::duration> out;
    for (const auto& t : host.timers) out.push_back(t.at - host.clock);
    return out;
  }
  void rearm() {
    host.timers.clear();
    model.schedule_rest_timers(hidden);
  }
};

TEST_F(RestTimers, PerformanceModeArmsNothingWhateverSleepTabsSays) {
  host.prefs.performance_mode = app::PerformanceMode::Performance;
  for (bool sleep : {true, false}) {
    host.prefs.sleep_tabs = sleep;
    rearm();
    EXPECT_TRUE(host.timers.empty());
  }
  host.prefs.performance_mode = app::PerformanceMode::Balanced;
  host.prefs.sleep_tabs = false;
  rearm();
  EXPECT_TRUE(host.timers.empty());
  host.advance(model, minutes(120));
  EXPECT_NE(model.tab_entry(hidden)->webview, nullptr);
}

TEST_F(RestTimers, DelaysCountFromTheInactiveTime) {
  // Ten minutes inactive under performance, then eco: check (30 s) and rest (300 s) are both due now.
  host.prefs.performance_mode = app::PerformanceMode::Performance;
  rearm();
  host.advance(model, minutes(10));
  host.prefs.performance_mode = app::PerformanceMode::Eco;
  rearm();
  EXPECT_EQ(deadlines(), (std::vector<Clock::duration>{Clock::duration::zero(), Clock::duration::zero()}));

  // Four minutes inactive in eco: the check is due now, the rest one minute later.
  model.tab_entry(hidden)->rest_clock = host.clock - minutes(4);
  rearm();
  EXPECT_EQ(deadlines(), (std::vector<Clock::duration>{Clock::duration::zero(), minutes(1)}));

  // Balanced with 20 minutes (not one of 5, 15, 30, 60): the rest comes after 30 minutes.
  host.prefs.performance_mode = app::PerformanceMode::Balanced;
  host.prefs.sleep_after_minutes = 20;
  model.tab_entry(hidden)->rest_clock = host.clock;
  rearm();
  EXPECT_EQ(deadlines(), (std::vector<Clock::duration>{seconds(300), minutes(30)}));
  host.prefs.sleep_after_minutes = 60;
  rearm();
  EXPECT_EQ(deadlines(), (std::vector<Clock::duration>{seconds(300), minutes(60)}));

  // An inactive time in the future counts as none elapsed.
  model.tab_entry(hidden)->rest_clock = host.clock + minutes(3);
  rearm();
  EXPECT_EQ(deadlines(), (std::vector<Clock::duration>{seconds(300), minutes(60)}));
}

// An agent session changes no delay: its tabs rest on time unless the agent works in them when the timer
// fires.
TEST_F(RestTimers, AgentSessionArmsTheSameDelays) {
  host.advance(model, minutes(1));
  host.agent = true;
  host.prefs.performance_mode = app::PerformanceMode::Eco;
  rearm();
  EXPECT_EQ(deadlines(), (std::vector<Clock::duration>{Clock::duration::zero(), minutes(4)}));
}

TEST_F(RestTimers, NeverLeftTabGetsNoTimersButANewEpoch) {
  model.tab_entry(hidden)->rest_clock.reset();
  uint64_t epoch = model.tab_entry(hidden)->rest_epoch;
  rearm();
  EXPECT_TRUE(host.timers.empty());
  EXPECT_EQ(model.tab_entry(hidden)->rest_epoch, epoch + 1);
}

}  // namespace
}  // namespace quorvel::tabs
