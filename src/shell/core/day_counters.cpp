/*
 * Counts a page load in the day's figures and shows those figures in the tabs that have a web view
 * and no address. Marks kept in the tab's page record stop a load from being counted as read
 * twice. The context forms wrap the model forms with the current instance's counts and clock, and
 * after a change they arm the timer and refresh the panels.
 */
#include "shell/core/day_counters.h"

#include "base/json.h"
#include "base/time.h"
#include "pagetools/day_counts.h"
#include "shell/core/tab_access.h"
#include "shell/core/timers.h"
#include "tabs/model.h"

namespace quorvel::shell {
namespace {

DayClock clock_of(const BrowserContext& ctx) { return DayClock{base::now_ms(), ctx.clock_offset_min}; }

}  // namespace

bool update_daily_counter(tabs::TabModel& model, app::DayCounts& today, TabId id, DayClock clock) {
  tabs::Tab* tab = model.tab_entry(id);
  if (tab == nullptr || tab->page.load_gen == tab->page.read_counted_load_id) return false;
  // Marked before the private check, so a private load is settled by its first call too. With
  // load_gen 7 and a mark of 6, the call sets 7 and counts; a repeat for that load returns false.
  tab->page.read_counted_load_id = tab->page.load_gen;
  if (tab->is_private) return false;
  // The day is rolled before the increment, so the page is added to the clock's local day.
  pagetools::roll_day(today, pagetools::local_day_number(clock.now_ms, clock.offset_min));
  ++today.read;
  return true;
}

void post_today_stats(tabs::TabModel& model, const app::DayCounts& today, TabId id, DayClock clock) {
  tabs::Tab* tab = model.tab_entry(id);
  if (tab == nullptr || tab->is_private || !tab->webview || !tab->url.empty()) return;
  app::DayCounts shown;
  // `today` is not rolled here: another day's counts stay stored, and the panel gets zeros.
  if (today.day == pagetools::local_day_number(clock.now_ms, clock.offset_min)) shown = today;
  base::json counts{{"read", shown.read}, {"hidden", shown.hidden}, {"warned", shown.warned},
                    {"results_hidden", shown.results_hidden}};
  // The panel may not be there (yet): the call is guarded, and a failed evaluation changes nothing.
  (void)tab->webview->evaluate_in_page_world("window.quorvelToday && window.quorvelToday(" + counts.dump() + ")");
}

void refresh_today_all_tabs(tabs::TabModel& model, const app::DayCounts& today, DayClock clock) {
  for (TabId id : model.ordered_tab_ids()) post_today_stats(model, today, id, clock);
}

void update_daily_counter(BrowserContext& ctx, tabs::TabModel& model, TabId tab) {
  if (!update_daily_counter(model, ctx.inst->app_state.today, tab, clock_of(ctx))) return;
  arm_ui_timer(ctx);
  refresh_today_all_tabs(ctx, model);
}

void post_today_stats(BrowserContext& ctx, tabs::TabModel& model, TabId tab) {
  post_today_stats(model, ctx.inst->app_state.today, tab, clock_of(ctx));
}

void refresh_today_all_tabs(BrowserContext& ctx, tabs::TabModel& model) {
  refresh_today_all_tabs(model, ctx.inst->app_state.today, clock_of(ctx));
}

void refresh_today_all_tabs(BrowserContext& ctx) {
  if (tabs::TabModel* m = tab_model(ctx)) refresh_today_all_tabs(ctx, *m);
}

void refresh_tab_day(BrowserContext& ctx, tabs::TabModel& model, TabId id, bool warned) {
  update_daily_counter(ctx, model, id);
  tabs::Tab* tab = model.tab_entry(id);
  if (tab == nullptr) return;
  DayClock clock = clock_of(ctx);
  pagetools::CountedPage page{tab->page.load_gen, tab->page.counted_page_sequence, tab->is_private};
  bool counted = pagetools::count_page_day(ctx.inst->app_state.today, page, warned, clock.now_ms, clock.offset_min);
  // The count worked on a copy of the tab's marks, so the sequence is written back, even when
  // nothing was counted.
  tab->page.counted_page_sequence = page.counted_page_sequence;
  if (!counted) return;
  arm_ui_timer(ctx);
  refresh_today_all_tabs(ctx, model);
}

}  // namespace quorvel::shell
