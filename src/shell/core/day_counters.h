// The day's counters of pages read, hidden and warned about, and the new-tab page's "today" panel that
// shows them. The tab-model forms do the work; the context forms read the instance's clock offset and
// counts and arm the deferred save of state.json.
#pragma once

#include <cstdint>

#include "app/state_file.h"
#include "shell/core/context.h"

namespace quorvel::tabs {
class TabModel;
}

namespace quorvel::shell {

// The wall clock and the user's offset from UTC the day is reckoned by.
struct DayClock {
  int64_t now_ms = 0;
  int32_t offset_min = 0;
};

// Counts the tab's page once in "read" (however often its verdict is published); never a private tab.
// True when the count changed (the caller arms the save and refreshes every panel).
bool update_daily_counter(tabs::TabModel& model, app::DayCounts& today, TabId tab, DayClock clock);
// The day's counts in the tab's new-tab page, through its window.quorvelToday; all zero on another day.
void post_today_stats(tabs::TabModel& model, const app::DayCounts& today, TabId tab, DayClock clock);
// post_today_stats for every tab, in tab order.
void refresh_today_all_tabs(tabs::TabModel& model, const app::DayCounts& today, DayClock clock);

// The same with the instance's counts and clock, on `model` (the instance's tab model).
void update_daily_counter(BrowserContext& ctx, tabs::TabModel& model, TabId tab);
void post_today_stats(BrowserContext& ctx, tabs::TabModel& model, TabId tab);
void refresh_today_all_tabs(BrowserContext& ctx, tabs::TabModel& model);
// The page was hidden behind its gate (or, with `warned`, shown with a warning): counted once a page.
void refresh_tab_day(BrowserContext& ctx, tabs::TabModel& model, TabId tab, bool warned);
// refresh_today_all_tabs in the current instance.
void refresh_today_all_tabs(BrowserContext& ctx);

}  // namespace quorvel::shell
