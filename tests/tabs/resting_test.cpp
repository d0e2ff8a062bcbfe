// Rest delays per mode, the busy check's answer, and the decision against a tab that changed meanwhile.
#include <gtest/gtest.h>

#include <functional>

#include "chrome/sensitive.h"
#include "tabs/fake_host.h"
#include "verdict/gate_seam.h"

namespace quorvel::tabs {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using testing::FakeHost;
using testing::FakeViewState;

// Answers the newest busy check the view was asked, and runs what the answer queued.
void answer_busy_check(FakeHost& host, TabModel& model, FakeViewState& view, const std::string& text) {
  // A failed ASSERT returns from this helper and not from the calling test, which then goes on
  // with no answer delivered.
  ASSERT_FALSE(view.answers.empty());
  auto done = std::move(view.answers.back());
  // The callback leaves the list before it runs, so an answered check no longer counts as waiting
  // and a check asked by the queued tasks can be told from it.
  view.answers.pop_back();
  done(text);
  host.run_tasks(model);
}

// Quotes and surrounding white space are ignored, while case matters. An empty answer is not idle
// either, so a check that brings back nothing keeps its tab awake.
TEST(BusyCheckAnswer, OnlyIdleAfterTrimmingCounts) {
  EXPECT_TRUE(busy_check_says_idle("\"idle\""));
  EXPECT_TRUE(busy_check_says_idle("  \"idle\"\n"));
  EXPECT_TRUE(busy_check_says_idle("idle"));
  EXPECT_FALSE(busy_check_says_idle("\"Idle\""));
  EXPECT_FALSE(busy_check_says_idle("\"busy\""));
  EXPECT_FALSE(busy_check_says_idle(""));
}

// Two finished tabs, the second shown.
struct RestScene {
  // Declared before the model, which is built on a reference to it: members are initialised in
  // this order and destroyed in the reverse one.
  FakeHost host;
  TabModel model{host};
  TabId shown = 0, hidden = 0;

  // The order matters: opening the second tab takes the first off screen, and its inactive time
  // starts there. The fake clock does not move in here, so a test that advances 30 minutes lands
  // exactly 30 minutes after that moment.
  RestScene() {
    host.prefs.block_ai = false;
    hidden = *model.open_tab(TabPlacement::top(), false, "https://rest.test/", false, NavTransition::Typed);
    finish(hidden, "https://rest.test/");
    shown = *model.open_tab(TabPlacement::top(), false, "https://shown.test/", false, NavTransition::Typed);
    finish(shown, "https://shown.test/");
  }
  // Goes through to the finish because a tab still loading is not asked whether it is busy.
  void finish(TabId id, const std::string& url) {
    model.handle_page_load(id, url, kLoadStarted);
    model.handle_page_load(id, url, kLoadCommitted);
    model.handle_page_load(id, url, kLoadFinished);
  }
  // Answers the newest busy check of the hidden tab.
  void answer(const std::string& text) { answer_busy_check(host, model, *host.views[hidden], text); }
  // True while a check waits for its answer, not once one has ever been asked: answering takes it
  // off the list, and so does clearing the list.
  bool checked() { return !host.views[hidden]->answers.empty(); }
};

// The scene is a plain struct apart from the fixture so that the table tests below can build a
// fresh one for each row.
struct RestTest : ::testing::Test, RestScene {};

TEST_F(RestTest, DelaysPerMode) {
  // Balanced with 30 minutes (the default): the check is asked at 30 minutes, not before.
  host.advance(model, minutes(30) - seconds(1));
  EXPECT_FALSE(checked());
  host.advance(model, seconds(1));
  ASSERT_TRUE(checked());
  // Taken before the answer, because resting clears the tab's own webview; this handle keeps the
  // ended view's state readable.
  auto view = host.views[hidden];
  answer("\"idle\"");
  EXPECT_EQ(model.tabs[hidden]->webview, nullptr);
  EXPECT_FALSE(view->alive);
  EXPECT_TRUE(view->ends_process) << "a rested tab's web process is not kept for reuse";
  EXPECT_EQ(host.of_type("tab").back()["tab"]["discarded"], true);
}

TEST_F(RestTest, AClosedTabTakesItsWebProcessWithItUnlessADownloadRuns) {
  auto view = host.views[hidden];
  model.close_tab(hidden);
  EXPECT_FALSE(view->alive);
  EXPECT_TRUE(view->ends_process) << "a closed tab's web process is not kept for reuse";
  // Set between the two closings, so the first runs without a download and the second with one.
  host.downloading = true;
  auto shown_view = host.views[shown];
  model.close_tab(shown);
  EXPECT_FALSE(shown_view->alive);
  EXPECT_FALSE(shown_view->ends_process) << "a download may still need the page";
}

TEST_F(RestTest, EcoIgnoresTheMinutesAndBalancedTakesOnlyKnownValues) {
  struct Case {
    app::PerformanceMode mode;
    uint32_t minutes_setting;
    seconds delay;
  };
  // Eco rests after 300 s although the setting says 60 minutes. Balanced accepts 15 minutes (900
  // s), but 10 is not a value it knows, so it falls back to 30 minutes (1800 s).
  const Case cases[] = {{app::PerformanceMode::Eco, 60, seconds(300)},
                        {app::PerformanceMode::Balanced, 10, seconds(1800)},
                        {app::PerformanceMode::Balanced, 15, seconds(900)}};
  for (const auto& c : cases) {
    host.prefs.performance_mode = c.mode;
    host.prefs.sleep_after_minutes = c.minutes_setting;
    // Drops what the scene or the row before armed, so that a check can come from this row's
    // timers alone.
    host.timers.clear();
    // The delay counts from this time, so each row has to start it anew. The first row moves the
    // clock by 300 s; with the old time kept, the second row's check would come after 1500 s
    // instead of 1800 s.
    model.tabs[hidden]->rest_clock = host.clock;
    model.arm_rest_timers(hidden);
    host.advance(model, c.delay - seconds(1));
    EXPECT_FALSE(checked()) << c.delay.count();
    host.advance(model, seconds(1));
    EXPECT_TRUE(checked()) << c.delay.count();
    // The check is left unanswered, so it is removed here; otherwise checked() would already be
    // true when the next row begins.
    host.views[hidden]->answers.clear();
  }
  host.prefs.performance_mode = app::PerformanceMode::Performance;
  host.timers.clear();
  model.arm_rest_timers(hidden);
  EXPECT_TRUE(host.timers.empty());
}

TEST_F(RestTest, BusyOrChangedTabsStayAwake) {
  host.advance(model, minutes(30));
  answer("\"busy\"");
  EXPECT_NE(model.tabs[hidden]->webview, nullptr);
  EXPECT_FALSE(host.views[hidden]->ends_process);

  // Shown during the check.
  host.advance(model, minutes(5));
  // A busy answer puts the rest off without cancelling it: five minutes later the page has been
  // asked again.
  ASSERT_TRUE(checked());
  model.activate_tab(hidden);
  answer("\"idle\"");
  EXPECT_NE(model.tabs[hidden]->webview, nullptr);

  // Navigated during the check.
  model.activate_tab(shown);
  model.rest_tab(hidden, false);
  ASSERT_TRUE(checked());
  model.handle_page_load(hidden, "https://rest.test/next", kLoadStarted);
  // The new page has finished too, so the tab is not loading when the answer comes. The answer was
  // asked of the page before it and still must not put this one to rest.
  model.handle_page_load(hidden, "https://rest.test/next", kLoadFinished);
  answer("\"idle\"");
  EXPECT_NE(model.tabs[hidden]->webview, nullptr);

  // A download keeps every tab awake; so does a live tab it opened; the user's request ignores sleep_tabs.
  host.downloading = true;
  model.rest_tab(hidden, false);
  EXPECT_FALSE(checked());
  // Each obstacle is taken away before the next is set, so every refusal has one cause.
  host.downloading = false;
  model.tabs[shown]->opener = hidden;
  model.rest_tab(hidden, false);
  EXPECT_FALSE(checked());
  model.tabs[shown]->opener.reset();
  host.prefs.sleep_tabs = false;
  // The second argument tells whether a sleep timer asks. With true, sleep_tabs being off turns
  // the request away; rest_all_inactive below is the user's request and still gets its check.
  model.rest_tab(hidden, true);
  EXPECT_FALSE(checked());
  model.rest_all_inactive();
  ASSERT_TRUE(checked());
  answer("\"idle\"");
  EXPECT_EQ(model.tabs[hidden]->webview, nullptr);
  EXPECT_NE(model.tabs[shown]->webview, nullptr) << "the shown tab never rests";

  // Waking: activation builds a new view and loads the address again.
  model.activate_tab(hidden);
  ASSERT_NE(model.tabs[hidden]->webview, nullptr);
  // The address is the one the tab had moved to before it rested, not the one it was opened with.
  EXPECT_EQ(host.views[hidden]->loads.back(), "https://rest.test/next");
  EXPECT_EQ(model.tabs[hidden]->pending_transition, NavTransition::Restored);
}

// The decision is taken again when the page answers "idle": whatever changed while the check ran keeps the
// tab awake, and nothing else does.
TEST(RestDecision, TheAnswerIsJudgedAgainstTheTabAsItIsThen) {
  const struct {
    const char* name;
    // Handed to rest_tab. It decides whether switching sleep_tabs off during the check matters,
    // which is why that change has two rows with opposite results.
    bool by_sleep_timer;
    std::function<void(RestScene&)> meanwhile;
    bool rests;
  } cases[] = {
      {"nothing changed", false, [](RestScene&) {}, true},
      {"an agent session began", false, [](RestScene& t) { t.host.agent = true; }, true},
      {"an agent began work in it", false, [](RestScene& t) { t.host.agent_tabs.insert(t.hidden); }, false},
      {"sleep_tabs off after the timer asked", true, [](RestScene& t) { t.host.prefs.sleep_tabs = false; }, false},
      {"sleep_tabs off after the user asked", false, [](RestScene& t) { t.host.prefs.sleep_tabs = false; }, true},
      {"a download started", false, [](RestScene& t) { t.host.downloading = true; }, false},
      {"it opened a live page", false, [](RestScene& t) { t.model.tabs[t.shown]->opener = t.hidden; }, false},
      {"it was closed", false, [](RestScene& t) { t.model.close_tab(t.hidden); }, false},
      {"it was shown", false, [](RestScene& t) { t.model.activate_tab(t.hidden); }, false},
      {"it was shown and hidden again", false,
       [](RestScene& t) {
         t.model.activate_tab(t.hidden);
         // Without this second the tab would become inactive at the same clock time as before, and
         // its new inactive time would equal the one the check was asked under.
         t.host.clock += seconds(1);
         t.model.activate_tab(t.shown);
       },
       false},
      {"its timers were armed anew", false, [](RestScene& t) { ++t.model.tabs[t.hidden]->rest_epoch; }, false},
      {"it was pinned", false, [](RestScene& t) { t.model.tabs[t.hidden]->pinned = true; }, false},
      {"it turned private", false, [](RestScene& t) { t.model.tabs[t.hidden]->is_private = true; }, false},
      {"it started loading", false, [](RestScene& t) { t.model.tabs[t.hidden]->loading = true; }, false},
      {"its address became a sign-in page", false,
       [](RestScene& t) { t.model.tabs[t.hidden]->url = "https://accounts.google.com/"; }, false},
      {"a password field appeared", false,
       [](RestScene& t) { t.model.tabs[t.hidden]->page.skip_reason = verdict::kSkipPassword; }, false},
      {"it was found a sign-in page", false,
       [](RestScene& t) { t.model.tabs[t.hidden]->page.skip_reason = verdict::kSkipSensitive; }, false},
  };
  for (const auto& c : cases) {
    RestScene t;
    // The sign-in row rests on this address being recognised as sensitive, so that is settled
    // first.
    ASSERT_TRUE(chrome::is_sensitive_url("https://accounts.google.com/"));
    t.model.rest_tab(t.hidden, c.by_sleep_timer);
    ASSERT_TRUE(t.checked()) << c.name;
    // Held from before the change, as one row closes the tab; the answer then still goes to the
    // view that was asked.
    auto view = t.host.views[t.hidden];
    c.meanwhile(t);
    // The change must leave the question open, so that the result comes from judging the answer
    // and not from a check that was withdrawn.
    ASSERT_FALSE(view->answers.empty()) << c.name;
    answer_busy_check(t.host, t.model, *view, "\"idle\"");
    // A closed tab is gone from model.tabs and counts as not rested; asking contains first keeps
    // the lookup from being made for it.
    const bool rested = t.model.tabs.contains(t.hidden) && t.model.tabs[t.hidden]->webview == nullptr;
    EXPECT_EQ(rested, c.rests) << c.name;
  }
}

TEST_F(RestTest, PrivatePinnedAndLoadingTabsAreNotAsked) {
  model.tabs[hidden]->pinned = true;
  model.rest_tab(hidden, false);
  EXPECT_FALSE(checked());
  // Unpinned again, so that loading alone has to turn the next request away.
  model.tabs[hidden]->pinned = false;
  model.tabs[hidden]->loading = true;
  model.rest_tab(hidden, false);
  EXPECT_FALSE(checked());
}

TEST_F(RestTest, EarlyCheckRestartsTheClockOfALoadingTab) {
  host.prefs.performance_mode = app::PerformanceMode::Eco;
  // The scene armed its timers under the default mode; they are dropped so that the eco delays, 30
  // s for the early check and 300 s for the rest, are the ones running.
  host.timers.clear();
  model.tabs[hidden]->rest_clock = host.clock;
  model.arm_rest_timers(hidden);
  model.tabs[hidden]->loading = true;
  host.advance(model, seconds(30));
  // The early check finds the tab loading and moves its inactive time to now, 30 s after the first
  // one.
  EXPECT_EQ(model.tabs[hidden]->rest_clock, host.clock);
  model.tabs[hidden]->loading = false;
  // This is 329 s after the first inactive time, past the 300 s at which the rest was first due,
  // and still nothing is asked. The check comes at 330 s, 300 s after the restart.
  host.advance(model, seconds(299));
  EXPECT_FALSE(checked()) << "the rest delay counts from the restart";
  host.advance(model, seconds(1));
  EXPECT_TRUE(checked());
}

// A rest timer acts only on the tab as it was when armed: armed again since (another inactive time or a new
// epoch), without an inactive time, or now on screen, the old timer does nothing.
TEST(RestTimerCallback, ActsOnlyOnTheTabAsItWasArmed) {
  // The scene has armed the timers before a row makes its change, so each row shows what an
  // already armed timer does when it fires.
  const struct {
    const char* name;
    std::function<void(RestScene&)> meanwhile;
    bool asks;
  } cases[] = {
      {"nothing changed", [](RestScene&) {}, true},
      {"armed anew", [](RestScene& t) { ++t.model.tabs[t.hidden]->rest_epoch; }, false},
      {"another inactive time", [](RestScene& t) { *t.model.tabs[t.hidden]->rest_clock += seconds(1); }, false},
      {"no inactive time", [](RestScene& t) { t.model.tabs[t.hidden]->rest_clock.reset(); }, false},
      {"on screen", [](RestScene& t) { t.model.active_tab = t.hidden; }, false},
      {"active in an instance the window does not show",
       [](RestScene& t) {
         // Set directly and not through activate_tab, so the inactive time and epoch stay as
         // armed. Being active in a window that does not show the tab does not stop the timer.
         t.model.active_tab = t.hidden;
         t.host.visible = false;
       },
       true},
  };
  for (const auto& c : cases) {
    RestScene t;
    c.meanwhile(t);
    t.host.advance(t.model, minutes(30));
    EXPECT_EQ(t.checked(), c.asks) << c.name;
  }
}

// A new-tab page left for another tab rests at once, its web process with it, and comes back when its tab
// wakes; not when something was typed in it, in performance mode, or for a private tab.
TEST(NewTabPageRest, ALeftNewTabPageRestsAtOnceUnlessItHoldsWork) {
  struct Case {
    const char* name;
    app::PerformanceMode mode;
    bool is_private;
    const char* answer;  // nullptr: no busy check is asked
    bool rests;
    bool another_document = false;  // the view committed a second document, its own about:blank
  };
  const Case cases[] = {
      {"idle", app::PerformanceMode::Balanced, false, "\"idle\"", true},
      {"typed in", app::PerformanceMode::Balanced, false, "\"busy\"", false},
      {"performance mode", app::PerformanceMode::Performance, false, nullptr, false},
      {"private", app::PerformanceMode::Balanced, true, nullptr, false},
      {"another document", app::PerformanceMode::Balanced, false, nullptr, false, true},
  };
  for (const auto& c : cases) {
    FakeHost host;
    TabModel model{host};
    host.prefs.block_ai = false;
    host.prefs.performance_mode = c.mode;
    TabId ntp = *model.open_tab(TabPlacement::top(), c.is_private, "", false, NavTransition::Typed);
    // A second round of load codes gives the view a second commit, which is what sets the "another
    // document" row apart: such a page is not asked.
    for (int n = c.another_document ? 2 : 1; n > 0; --n)
      for (uint8_t code : {kLoadStarted, kLoadCommitted, kLoadFinished}) model.handle_page_load(ntp, "about:blank", code);
    auto first = host.views[ntp];
    ASSERT_TRUE(first->answers.empty()) << c.name;
    TabId page = *model.open_tab(TabPlacement::top(), false, "https://next.test/", false, NavTransition::Typed);
    ASSERT_EQ(model.active_tab, page) << c.name;
    if (!c.answer) {
      EXPECT_TRUE(first->answers.empty()) << c.name;
      EXPECT_NE(model.tabs[ntp]->webview, nullptr) << c.name;
      continue;
    }
    // The clock has not been advanced, so this check comes from leaving the page and not from a
    // rest timer.
    ASSERT_EQ(first->answers.size(), 1u) << c.name;
    answer_busy_check(host, model, *first, c.answer);
    EXPECT_EQ(model.tabs[ntp]->webview == nullptr, c.rests) << c.name;
    // The web process ends exactly when the tab rests; a page with something typed in it keeps
    // both its view and its process.
    EXPECT_EQ(first->ends_process, c.rests) << c.name;
    if (!c.rests) continue;
    EXPECT_NE(model.tabs[page]->webview, nullptr) << "the page on screen stays";
    model.activate_tab(ntp);
    ASSERT_NE(model.tabs[ntp]->webview, nullptr);
    // The old view is still held by first, so the two handles can be compared as distinct objects.
    EXPECT_NE(host.views[ntp], first) << "a new view";
    EXPECT_TRUE(host.views[ntp]->loads.empty()) << "no address: the view is made with the new-tab page";
  }
}

// Closing the tab on screen wakes a rested new-tab page as it would have shown an awake one: no new tab.
TEST(NewTabPageRest, ClosingTheLastAwakeTabWakesTheRestedNewTabPage) {
  FakeHost host;
  TabModel model{host};
  host.prefs.block_ai = false;
  TabId ntp = *model.open_tab(TabPlacement::top(), false, "", false, NavTransition::Typed);
  for (uint8_t code : {kLoadStarted, kLoadCommitted, kLoadFinished}) model.handle_page_load(ntp, "about:blank", code);
  TabId page = *model.open_tab(TabPlacement::top(), false, "https://next.test/", false, NavTransition::Typed);
  auto first = host.views[ntp];
  ASSERT_EQ(first->answers.size(), 1u);
  answer_busy_check(host, model, *first, "\"idle\"");
  ASSERT_EQ(model.tabs[ntp]->webview, nullptr);
  // The one tab left has no view at this moment, so the model has to wake it and must not open
  // another in its place.
  model.close_tab(page);
  EXPECT_EQ(model.tabs.size(), 1u);
  EXPECT_EQ(model.active_tab, ntp);
  EXPECT_NE(model.tabs[ntp]->webview, nullptr);
  EXPECT_FALSE(model.tabs[ntp]->new_tab_page_rested);
}

TEST(NewTabPageRest, ANewTabPageLeftWhileLoadingRestsOnceLoaded) {
  FakeHost host;
  TabModel model{host};
  host.prefs.block_ai = false;
  TabId ntp = *model.open_tab(TabPlacement::top(), false, "", false, NavTransition::Typed);
  // Left at its start, so the page is still loading when the next tab takes the screen.
  model.handle_page_load(ntp, "about:blank", kLoadStarted);
  (void)*model.open_tab(TabPlacement::top(), false, "https://next.test/", false, NavTransition::Typed);
  auto view = host.views[ntp];
  EXPECT_TRUE(view->answers.empty()) << "a loading page is not asked";
  // The rest of the load arrives with the tab already off screen. Its end brings the check that
  // leaving could not ask for, once and without the clock moving.
  for (uint8_t code : {kLoadCommitted, kLoadFinished}) model.handle_page_load(ntp, "about:blank", code);
  ASSERT_EQ(view->answers.size(), 1u);
  answer_busy_check(host, model, *view, "\"idle\"");
  EXPECT_EQ(model.tabs[ntp]->webview, nullptr);
  EXPECT_TRUE(view->ends_process);
}

}  // namespace
}  // namespace quorvel::tabs
