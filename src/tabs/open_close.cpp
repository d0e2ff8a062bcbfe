// Opening, navigating and closing tabs.
#include <algorithm>
#include <cstdio>

#include "tabs/model.h"
#include "url/predicates.h"

namespace quorvel::tabs {
namespace {

base::json toast(std::string_view text, std::string_view level) {
  return base::json{{"type", "toast"}, {"text", text}, {"level", level}};
}

}  // namespace

std::optional<TabId> TabModel::open_tab(TabPlacement placement, bool is_private, std::optional<std::string> url,
                                        bool background, NavTransition transition) {
  if (tabs.size() >= kMaxTabs) {
    host_.post_to_chrome(toast("Too many tabs open", "error"));
    return std::nullopt;
  }
  TabId id = take_next_tab_id();  // taken before the view exists: a failed attempt uses it up
  if (url && url->empty()) url.reset();
  PageViewRequest request{id, is_private, background, url, 1.0, std::nullopt};
  auto view = host_.build_page_view(request);
  if (!view) {
    std::fprintf(stderr, "could not open a tab: %s\n", view.error().to_string().c_str());
    host_.post_to_chrome(toast("Couldn't open a new tab.", "error"));
    return std::nullopt;
  }
  auto tab = std::make_unique<Tab>(id, is_private);
  tab->webview = std::move(*view);
  tab->new_tab_page = url ? Tab::kNotNewTabPage : Tab::kNewTabPageBuilt;
  tab->url = url.value_or("");
  tab->page.document_url = tab->url;
  if (url) {
    tab->pending_url = *url;
    tab->loading = true;
    tab->load_started_since_request = false;
  }
  tab->pending_transition = transition;
  insert_tab(std::move(tab), placement);
  if (background) {
    mark_tab_inactive(id);
    post_tab_list();
    host_.schedule_session_save();
  } else {
    activate_tab(id);
  }
  return id;
}

void TabModel::insert_tab(std::unique_ptr<Tab> tab, TabPlacement placement) {
  if (tab->pinned) placement.kind = TabPlacement::Pinned;
  TabId id = tab->id;
  tabs[id] = std::move(tab);
  auto in = [](const std::vector<TabId>& list, TabId t) { return std::find(list.begin(), list.end(), t) != list.end(); };
  if (in(pinned_ids, id) || in(regular_ids, id)) {
    store_tab_count();
    return;
  }
  switch (placement.kind) {
    case TabPlacement::Top: regular_ids.insert(regular_ids.begin(), id); break;
    case TabPlacement::At:
      regular_ids.insert(regular_ids.begin() + static_cast<std::ptrdiff_t>(std::min(placement.index, regular_ids.size())),
                         id);
      break;
    case TabPlacement::Pinned: pinned_ids.push_back(id); break;
    case TabPlacement::After: {
      auto pos = std::find(regular_ids.begin(), regular_ids.end(), placement.after);
      if (pos == regular_ids.end()) {
        regular_ids.insert(regular_ids.begin(), id);
      } else {
        regular_ids.insert(pos + 1, id);
        if (auto g = tab_group_of(placement.after)) tab_groups[id] = *g;
      }
      break;
    }
  }
  normalize_groups();
  store_tab_count();
}

std::optional<TabId> TabModel::open_url(const std::string& url, OpenDisposition where, NavTransition transition) {
  if (url.size() > kMaxOpenUrlBytes || !url::is_http_url(url)) return std::nullopt;
  bool active_private = false;
  if (active_tab) {
    if (Tab* a = tab_entry(*active_tab)) active_private = a->is_private;
  }
  switch (where) {
    case OpenDisposition::CurrentTab:
      if (active_tab && tab_entry(*active_tab)) {
        load_url_in_tab(*active_tab, url, transition);
        return active_tab;
      }
      return open_tab(TabPlacement::top(), false, url, false, transition);
    case OpenDisposition::NewTab:
      return open_tab(TabPlacement::top(), active_private, url, false, transition);
    case OpenDisposition::NewBackgroundTab:
      return open_tab(TabPlacement::top(), active_private, url, true, transition);
    case OpenDisposition::NewPrivateTab:
      return open_tab(TabPlacement::top(), true, url, false, transition);
  }
  return std::nullopt;
}

void TabModel::open_url_in_new_tab(OpenDisposition where) {
  bool active_private = false;
  Tab* active = active_tab ? tab_entry(*active_tab) : nullptr;
  if (active) active_private = active->is_private;
  switch (where) {
    case OpenDisposition::CurrentTab:
      if (active) {
        if (active->webview) {
          if (url::is_http_url(active->url) && active->committed) active->start_page_over_page = true;
          active->webview->load_html(host_.render_new_tab_page(active->is_private));
        }
        return;
      }
      open_tab(TabPlacement::top(), false, std::nullopt, false, NavTransition::None);
      return;
    case OpenDisposition::NewTab:
    case OpenDisposition::NewBackgroundTab:
      open_tab(TabPlacement::top(), active_private, std::nullopt, where == OpenDisposition::NewBackgroundTab,
               NavTransition::None);
      return;
    case OpenDisposition::NewPrivateTab:
      open_tab(TabPlacement::top(), true, std::nullopt, false, NavTransition::None);
      return;
  }
}

void TabModel::new_tab_command(bool is_private) {
  std::optional<TabId> from = active_tab;
  if (auto id = open_tab(TabPlacement::top(), is_private, std::nullopt, false, NavTransition::None)) {
    if (Tab* tab = tab_entry(*id)) tab->opened_from = from;
    host_.focus_chrome_address();
    host_.post_to_chrome(base::json{{"type", "focus_address"}});
  }
}

void TabModel::load_url_in_tab(TabId id, const std::string& url, NavTransition transition) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  if (tab->webview) {
    tab->pending_transition = transition;
    tab->pending_url = url;
    tab->load_started_since_request = false;
    host_.cancel_tab_jobs(id);
    if (!tab->webview->load_url(url)) on_navigation_event(id, url);
    return;
  }
  tab->url = url;
  if (active_tab == id && host_.instance_visible()) open_that_tab(id);
}

void TabModel::go_back(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  if (tab->start_page_over_page && tab->webview) {
    tab->start_page_over_page = false;
    tab->webview->go_to_current_entry();
    return;
  }
  // A page held back before its document came never replaced the one its view still shows: back is that
  // page again (the view's own history would skip it).
  bool held_before_load = tab->page.held_url.has_value() && tab->navigation_pending && tab->backup.has_value();
  if (tab->navigation_error || held_before_load) {
    uint64_t gen = host_.next_sequence();
    if (tab->navigation_pending && tab->restore_previous_page(gen)) {
      set_tab_zoom(id, tab->zoom);
      post_navigation_state(id);
      if (host_.instance_visible() && active_tab == id) post_page_state(id);
      post_tab_state(id);
      verdict::update_page_visibility(*this);
      host_.update_window_title();
      if (tab->page.gate_state == verdict::kGateChecking) {
        host_.arm_timer(verdict::gate_fallback_delay(), [id, gen](TabModel& m) { m.gate_recheck(id, gen); });
      }
      return;
    }
    if (!tab->webview) return;
    if (tab->webview->can_go_back()) tab->webview->go_back();
    else if (!tab->last_good_url.empty()) load_url_in_tab(id, tab->last_good_url, NavTransition::None);
    return;
  }
  if (tab->webview) tab->webview->go_back();
}

void TabModel::go_forward(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab != nullptr && tab->webview) tab->webview->go_forward();
}

void TabModel::reload_tab(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  if (tab->navigation_error) {
    load_url_in_tab(id, *tab->navigation_error, NavTransition::Reload);
    return;
  }
  // The start page is a text the view was given, not an address it can load again.
  if (tab->webview && tab->url.empty() && !tab->loading && !tab->pending_url) {
    tab->webview->load_html(host_.render_new_tab_page(tab->is_private));
    return;
  }
  if (tab->webview) {
    tab->pending_transition = NavTransition::Reload;
    tab->webview->reload();
  }
}

void TabModel::pin_tab(TabId id, bool pin) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || tab->is_private || tab->pinned == pin) return;
  tab->pinned = pin;
  if (pin) {
    tab->pin_url = url::is_http_url(tab->url) ? std::optional<std::string>(tab->url) : std::nullopt;
    std::erase(regular_ids, id);
    pinned_ids.push_back(id);
    tab_groups.erase(id);
    normalize_groups();
  } else {
    tab->pin_url.reset();
    std::erase(pinned_ids, id);
    regular_ids.insert(regular_ids.begin(), id);
    normalize_groups();
  }
  post_tab_list();
  host_.schedule_session_save();
}

void TabModel::duplicate_tab(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  std::optional<std::string> url;
  if (url::is_http_url(tab->url)) url = tab->url;
  open_tab(TabPlacement::after_tab(id), tab->is_private, url, false, NavTransition::Link);
}

std::optional<TabId> TabModel::choose_next_active(const Tab& closing) const {
  auto awake = [&](TabId t) {
    auto it = tabs.find(t);
    return t != closing.id && it != tabs.end() && it->second->awake_or_new_tab_page();
  };
  std::vector<TabId> strip = ordered_tab_ids();
  for (const auto& back_to : {closing.opener, closing.opened_from}) {
    if (back_to && awake(*back_to) && std::find(strip.begin(), strip.end(), *back_to) != strip.end()) return back_to;
  }
  auto pos = std::find(strip.begin(), strip.end(), closing.id);
  if (pos == strip.end()) return std::nullopt;
  auto nearest = [&](const auto& usable) -> std::optional<TabId> {
    for (auto it = pos + 1; it != strip.end(); ++it) {
      if (usable(*it)) return *it;
    }
    for (auto it = std::make_reverse_iterator(pos); it != strip.rend(); ++it) {
      if (usable(*it)) return *it;
    }
    return std::nullopt;
  };
  // Resting tabs are passed over: closing never wakes one. When every other tab rests, the caller opens
  // a new tab and they stay asleep.
  return nearest(awake);
}

void TabModel::close_tab(TabId id) {
  host_.cancel_tab_jobs(id);
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  if (tab->pinned && !tab->webview) return;
  host_.tab_closing_for_agent(id);
  bool was_active = active_tab == id;
  std::optional<TabId> next;
  if (was_active) next = choose_next_active(*tab);
  // A closed tab frees its memory at once, as a rested one does: the engine would otherwise keep its web
  // process for reuse (one that a page it opened still shares stays).
  if (tab->webview && !host_.download_in_progress()) tab->webview->end_process_on_close();
  if (tab->pinned) {
    host_.forget_find_state(id);
    tab->clear_page_state();
    if (was_active) active_tab.reset();
  } else {
    remove_tab(id, true);
  }
  bool private_awake = std::any_of(tabs.begin(), tabs.end(),
                                   [](const auto& e) { return e.second->is_private && e.second->webview; });
  if (!private_awake) host_.release_private_session();
  if (!was_active) {
    post_tab_list();
  } else if (next) {
    activate_tab(*next);
  } else if (!open_tab(TabPlacement::top(), false, std::nullopt, false, NavTransition::None)) {
    post_tab_list();
  }
  host_.schedule_session_save();
}

void TabModel::remove_tab(TabId id, bool remember) {
  host_.forget_tab(id);
  std::size_t position = 0;
  if (auto pos = std::find(regular_ids.begin(), regular_ids.end(), id); pos != regular_ids.end()) {
    position = static_cast<std::size_t>(pos - regular_ids.begin());
    regular_ids.erase(pos);
  } else {
    std::erase(pinned_ids, id);
  }
  if (active_tab == id) active_tab.reset();
  std::erase(recent_ids, id);
  tab_groups.erase(id);
  normalize_groups();
  auto it = tabs.find(id);
  if (it != tabs.end()) {
    std::unique_ptr<Tab> tab = std::move(it->second);
    tabs.erase(it);
    if (remember && !tab->is_private && url::is_http_url(tab->url)) {
      if (closed_tabs.size() >= kMaxClosedTabs) closed_tabs.erase(closed_tabs.begin());
      closed_tabs.push_back(ClosedTab{tab->url, tab->title, position});
    }
  }
  store_tab_count();
}

void TabModel::reopen_closed() {
  if (closed_tabs.empty()) return;
  ClosedTab entry = std::move(closed_tabs.back());
  closed_tabs.pop_back();
  open_tab(TabPlacement::at(entry.position), false, entry.url, false, NavTransition::Link);
}

bool TabModel::may_take_keyboard() {
  return !(host_.agent_session_active() && host_.settings().agent_background && !host_.app_is_frontmost());
}

void TabModel::focus_active_tab() {
  if (!may_take_keyboard()) return;
  if (PageView* view = active_tab_webview()) view->focus();
}

void TabModel::mark_tab_inactive(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->webview) return;
  tab->rest_clock = host_.now();
  arm_rest_timers(id);
}

void TabModel::mark_inactive_if_tab(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab != nullptr && tab->webview && active_tab != id) mark_tab_inactive(id);
}

bool TabModel::open_link(const std::string& link) {
  return open_tab(TabPlacement::top(), false, link, false, NavTransition::Typed).has_value();
}

}  // namespace quorvel::tabs
