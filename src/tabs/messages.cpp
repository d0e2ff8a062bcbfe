// The tab messages the chrome draws: the tab list, one tab, icons, a page's state, skipped pages.
#include <algorithm>

#include "tabs/model.h"
#include "tabs/tab_json.h"
#include "url/predicates.h"

namespace quorvel::tabs {

// The host comes from the report's address, not the tab's, which may have moved on since the
// report was made. Without a report or a host the corrections are empty.
verdict::HostCorrections TabModel::site_corrections(const Tab& tab) {
  if (!tab.page.report) return {};
  auto host = url::normalized_host(tab.page.report->url);
  return host ? host_.host_corrections(*host) : verdict::HostCorrections{};
}

// Sends the whole strip in one message and records each tab's text, against which post_tab_state
// later decides whether that tab has changed.
void TabModel::post_tab_list() {
  std::vector<TabId> ids = ordered_tab_ids();
  std::vector<TabId> present;
  present.reserve(ids.size());
  // Written straight to text, keys in the order the JSON value's dump writes them: a strip of hundreds of
  // tabs costs one string, not a JSON value per tab and its dump.
  std::string out;
  // A guess of 400 bytes a tab, so 200 tabs reserve 80064 bytes; a longer list merely grows the
  // string.
  out.reserve(64 + ids.size() * 400);
  out += "{\"active\":";
  out += active_tab ? std::to_string(*active_tab) : std::string("null");
  out += ",\"can_reopen\":";
  out += closed_tabs.empty() ? "false" : "true";
  out += ",\"groups\":";
  out += base::dump_compact(groups_json());
  out += ",\"recent\":";
  out += base::dump_compact(base::json(recent_tab_ids()));
  out += ",\"tabs\":[";
  for (TabId id : ids) {
    Tab* tab = tab_entry(id);
    if (tab == nullptr) continue;
    // The comma depends on what was written, not on the position in the list: if the first id has
    // no tab, the second must not start with one.
    if (!present.empty()) out += ',';
    // Taken after the comma, so the slice kept below equals the object post_tab_state builds for
    // the same tab.
    std::size_t start = out.size();
    append_tab_json_text(out, *tab, host_.is_search_page(tab->url), site_corrections(*tab));
    tab->last_sent_text = out.substr(start);
    present.push_back(id);
  }
  out += "],\"type\":\"tabs\"}";
  post_tab_icons(present);
  host_.post_text_to_chrome("tabs", std::move(out));
}

// Sends one tab, and only when its text differs from the last one sent, so callers may call it
// after any change without flooding the chrome.
void TabModel::post_tab_state(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  std::string object;
  append_tab_json_text(object, *tab, host_.is_search_page(tab->url), site_corrections(*tab));
  if (tab->last_sent_text && *tab->last_sent_text == object) return;
  tab->last_sent_text = object;
  post_tab_icons({id});
  host_.post_text_to_chrome("tab", "{\"tab\":" + object + ",\"type\":\"tab\"}");
}

// Each icon is sent once under its key, and icons_sent remembers which keys the chrome holds. When
// the new keys would take that set past kMaxIconKeys, both sides start over. Were the limit 100,
// 98 sent and 2 new would still fit, while 3 new would cause a reset.
void TabModel::post_tab_icons(const std::vector<TabId>& ids) {
  // The pointers lead into the tabs' own icons, so no tab may be removed or given another icon
  // before the loop that copies them.
  std::vector<std::pair<std::string, const std::string*>> wanted;
  for (TabId id : ids) {
    Tab* tab = tab_entry(id);
    if (tab == nullptr || !tab->icon || tab->icon->empty()) continue;
    wanted.emplace_back(tab_icon_key(*tab->icon), &*tab->icon);
  }
  std::size_t fresh = 0;
  {
    // Tabs sharing an icon share its key, which must count once, or the reset would come too
    // early.
    std::set<std::string> counted;
    for (const auto& [key, icon] : wanted) {
      if (!icons_sent.contains(key) && counted.insert(key).second) ++fresh;
    }
  }
  bool reset = false;
  if (fresh + icons_sent.size() > kMaxIconKeys) {
    icons_sent.clear();
    reset = true;
    // The chrome empties its cache on a reset, so the reset carries every strip tab's icon, not only the
    // icons of the tabs in this call.
    wanted.clear();
    for (TabId id : ordered_tab_ids()) {
      Tab* tab = tab_entry(id);
      if (tab != nullptr && tab->icon && !tab->icon->empty()) wanted.emplace_back(tab_icon_key(*tab->icon), &*tab->icon);
    }
    // Tabs of this call may stand outside the strip, so they are added after it; a key met twice
    // is sent once, as the insert below fails the second time.
    for (TabId id : ids) {
      Tab* tab = tab_entry(id);
      if (tab != nullptr && tab->icon && !tab->icon->empty()) wanted.emplace_back(tab_icon_key(*tab->icon), &*tab->icon);
    }
  }
  base::json icons = base::json::object();
  for (const auto& [key, icon] : wanted) {
    // Stopping here loses no later icon that could still be sent: with the set full, every other
    // key is either already sent or has no room. Those left out are not recorded, so a later call
    // can send them.
    if (icons_sent.size() >= kMaxIconKeys && !icons_sent.contains(key)) break;
    if (icons_sent.insert(key).second) icons[key] = *icon;
  }
  if (!icons.empty() || reset) {
    host_.post_to_chrome(base::json{{"type", "icons"}, {"icons", std::move(icons)}, {"reset", reset}});
  }
}

// Brings the chrome up to date on one tab: load state, skip reason, report, search block, gate,
// back and forward, zoom. Report and search block go through post_if_current, the rest are sent
// for whatever tab was asked. The tab is looked up again after each call that is handed its id and
// could change the tabs.
void TabModel::post_page_state(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  // A document that is not http is reported with an empty address.
  std::string shown = url::is_http_url(tab->page.document_url) ? tab->page.document_url : std::string();
  host_.post_to_chrome(base::json{
      {"type", tab->loading ? "loading" : "loaded"},
      {"tab", id},
      {"url", shown},
      {"navigation_error", tab->navigation_error ? base::json(*tab->navigation_error) : base::json(nullptr)},
      {"page_ended", page_end_text(tab->navigation_error ? tab->page_end : PageEnd::None)},
      {"error_document", tab->error_document},
      {"document_ready", tab->document_ready}});
  if (tab->page.skip_reason != verdict::kNotSkipped) {
    host_.post_to_chrome(base::json{{"type", "skipped"},
                                    {"tab", id},
                                    {"url", shown},
                                    {"reason", verdict::skip_reason_text(tab->page.skip_reason)}});
  }
  verdict::load_site_rules(*this, id);
  tab = tab_entry(id);
  if (tab == nullptr) return;
  // The read pane shows the verdict of the tab on screen, so a shown tab brings its own report along.
  if (tab->page.report) {
    if (auto report = host_.page_report_message(id)) post_if_current(id, std::move(*report));
    tab = tab_entry(id);
    if (tab == nullptr) return;
  } else if (tab->page.remembered_card) {
    // The remembered card stands in only while there is no report.
    post_if_current(id, *tab->page.remembered_card);
  }
  // A search page brings what its labels hid, for the read pane's search block.
  if (tab->page.presentation.serp) {
    if (auto serp = host_.page_serp_message(id)) post_if_current(id, std::move(*serp));
    tab = tab_entry(id);
    if (tab == nullptr) return;
  }
  base::json nav{{"type", "nav"}, {"tab", id}, {"can_back", tab->sent_can_back}, {"can_forward", tab->sent_can_forward}};
  // JSON has no way to write infinity or NaN, so such a zoom goes out as null.
  base::json zoom{{"type", "zoom"},
                  {"tab", id},
                  {"level", std::isfinite(tab->zoom) ? base::json(tab->zoom) : base::json(nullptr)}};
  base::json gate;
  // A blocked page gets its full stored verdict message again; a bare gate state would leave out
  // what that message holds.
  if (tab->page.gate_state == verdict::kGateBlocked && tab->page.verdict_message) {
    gate = *tab->page.verdict_message;
  } else {
    gate = base::json{{"type", "gate"},
                      {"tab", id},
                      {"state", verdict::gate_state_text(tab->page.gate_state)},
                      {"url", tab->page.document_url}};
  }
  host_.post_to_chrome(std::move(gate));
  host_.post_to_chrome(std::move(nav));
  host_.post_to_chrome(std::move(zoom));
}

void TabModel::post_scan_skipped(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || tab->page.skip_reason == verdict::kNotSkipped) return;
  post_if_current(id, base::json{{"type", "skipped"},
                                 {"tab", id},
                                 {"url", tab->page.document_url},
                                 {"reason", verdict::skip_reason_text(tab->page.skip_reason)}});
}

// A message for a tab that is not on screen is dropped, not queued; activate_tab calls
// post_page_state, which sends the current state when the tab is shown.
void TabModel::post_if_current(TabId id, base::json message) {
  if (host_.instance_visible() && active_tab == id) host_.post_to_chrome(std::move(message));
}

void TabModel::set_tab_title(TabId id, const std::string& title) {
  Tab* tab = tab_entry(id);
  // The engine's own error page names itself: the tab keeps the title of its failed navigation.
  if (tab == nullptr || (tab->navigation_error && !tab->error_document) || tab->title == title) return;
  tab->title = title;
  post_tab_state(id);
  if (active_tab == id && host_.instance_visible()) host_.update_window_title();
  host_.schedule_session_save();
}

void TabModel::set_tab_icon(TabId id, const std::string& host, const std::string& icon, bool from_cache) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  // An icon for a host the tab has left belongs to an earlier page.
  auto tab_host = url::url_host(tab->url);
  if (!tab_host || *tab_host != host) return;
  // An unchanged icon ends here, before another message or another write to the store.
  if (tab->icon && *tab->icon == icon) return;
  tab->icon = icon;
  bool is_private = tab->is_private;
  post_tab_state(id);
  // Only an icon that is new to the store is written, and never one from a private tab or with
  // history turned off.
  if (!from_cache && !is_private && host_.settings().history_enabled) host_.store_favicon(host, icon);
}

// An address without a host is not exempt. The host is normalized before the lookup, so
// shown_hosts must hold normalized hosts too.
bool TabModel::host_is_exempt(const std::string& address) const {
  auto host = url::normalized_host(address);
  return host && shown_hosts.contains(*host);
}

// Null when no tab is active or the active one has no view, so callers must test it.
PageView* TabModel::active_tab_webview() {
  if (!active_tab) return nullptr;
  Tab* tab = tab_entry(*active_tab);
  return tab == nullptr ? nullptr : tab->webview.get();
}

// An id without a tab answers false, the same as a tab that is not private.
bool TabModel::tab_is_private(TabId id) const {
  auto it = tabs.find(id);
  return it != tabs.end() && it->second->is_private;
}

}  // namespace quorvel::tabs
