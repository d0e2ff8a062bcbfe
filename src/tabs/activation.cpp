// Showing a tab: the previous one hidden, the chosen one woken when it rests and placed at the page area.
#include <algorithm>
#include <cstdio>

#include "base/ui_text.h"
#include "tabs/model.h"
#include "url/predicates.h"
#include "chrome/script_namespace.h"

namespace quorvel::tabs {
namespace {

// The automatic local-model check found the model busy with another page and gave up on this one.
bool local_check_was_busy(const analysis::EngineState& state) {
  // The match is on the start of the message text, so whoever writes that message must keep these
  // opening words, or the check is not asked for again when the tab is shown.
  constexpr std::string_view kBusy = "Local inference is busy";
  if (auto* e = std::get_if<analysis::EngineError>(&state)) return e->message.starts_with(kBusy);
  if (auto* s = std::get_if<analysis::EngineSkipped>(&state)) return s->reason.starts_with(kBusy);
  return false;
}

}  // namespace

// Hides the previous tab, settles which tab is active, then builds a view if the chosen tab has
// none. Only after that are the messages sent, since post_page_state drops the report of a tab
// that is not the active one.
void TabModel::activate_tab(TabId id) {
  Tab* tab = tab_entry(id);
  // Set ahead of the early return below, so choosing the tab that is already active still marks
  // it.
  if (!host_.headless() && host_.instance_visible() && tab != nullptr) tab->user_adopted = true;
  if (tab == nullptr) return;
  // An active tab without a view goes on, so that its view is built again.
  if (active_tab == id && tab->webview) return;
  std::optional<TabId> left;
  if (active_tab && *active_tab != id) {
    TabId previous = *active_tab;
    left = previous;
    if (Tab* prev = tab_entry(previous); prev != nullptr && prev->webview) prev->webview->set_visible(false);
    mark_tab_inactive(previous);
  }
  auto in_strip = [&](TabId t) {
    return std::find(pinned_ids.begin(), pinned_ids.end(), t) != pinned_ids.end() ||
           std::find(regular_ids.begin(), regular_ids.end(), t) != regular_ids.end();
  };
  if (in_strip(id)) {
    active_tab = id;
    // Newest first and each id once: with 3, 1, 2, showing 2 gives 2, 3, 1.
    std::erase(recent_ids, id);
    recent_ids.insert(recent_ids.begin(), id);
  } else {
    active_tab.reset();
  }
  if (left) rest_left_new_tab_page(*left);
  if (auto g = tab_group_of(id)) {
    for (TabGroup& group : groups) {
      if (group.id == *g) group.collapsed = false;
    }
  }
  // With no visible window the view is still built, but the tab stays marked inactive and the
  // chrome is sent no page state.
  if (!host_.instance_visible()) {
    if (!tab->webview) (void)open_that_tab(id);
    mark_tab_inactive(id);
    host_.schedule_session_save();
    return;
  }
  if (!tab->webview && !open_that_tab(id)) return;
  // open_that_tab runs host code that may change the tabs, so the entry is looked up afresh.
  tab = tab_entry(id);
  if (auto area = view_area(); area && tab->webview) tab->webview->set_bounds(*area);
  tab->rest_clock.reset();
  verdict::update_page_visibility(*this);
  if (host_.is_search_page(tab->url)) {
    tab->page.load_gen = host_.next_sequence();
    tab->page.serp.reset();
    if ((host_.settings().block_ai || host_.settings().block_ai_images) && tab->webview) {
      (void)tab->webview->evaluate(
          chrome::with_script_namespace("window.__quorvelSerp && window.__quorvelSerp.resend()"));
    }
  }
  host_.update_window_title();
  post_tab_list();
  post_page_state(id);
  // A page whose automatic check met a busy model is asked again once the user looks at it.
  const app::Settings& s = host_.settings();
  if (Tab* shown = tab_entry(id); shown != nullptr && s.local_auto && s.local_model && !s.local_model->empty() &&
                                  shown->page.report &&
                                  local_check_was_busy(shown->page.engines[verdict::kLocalModelEngine])) {
    host_.schedule_local_model_check(id);
  }
  host_.apply_emulation_to_tab(id);
  host_.schedule_session_save();
}

// Only an http address is handed to the new view; any other tab comes back as a new tab page that
// is not loading. On failure the tab keeps no view.
bool TabModel::open_that_tab(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return false;
  std::optional<std::string> url;
  if (url::is_http_url(tab->url)) url = tab->url;
  auto view = host_.build_page_view(PageViewRequest{id, tab->is_private, false, url, tab->zoom, std::nullopt});
  if (!view) {
    std::fprintf(stderr, "could not restore a tab: %s\n", view.error().to_string().c_str());
    host_.post_to_chrome(base::json{{"type", "toast"}, {"text", base::ui_text("Couldn't open that tab.")}, {"level", "error"}});
    return false;
  }
  // The tab may have gone while the host built the view, which is then dropped.
  tab = tab_entry(id);
  if (tab == nullptr) return false;
  if (tab->zoom != 1.0) (*view)->set_zoom(tab->zoom);
  tab->loading = url.has_value();
  tab->pending_transition = NavTransition::Restored;
  tab->webview = std::move(*view);
  tab->new_tab_page = url ? Tab::kNotNewTabPage : Tab::kNewTabPageBuilt;
  tab->new_tab_page_rested = false;
  // Forgetting the last text makes the next post_tab_state send the tab even if nothing in it
  // differs.
  tab->last_sent_text.reset();
  store_tab_count();
  return true;
}

}  // namespace quorvel::tabs
