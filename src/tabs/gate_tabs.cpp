// The tab model as the gate sees it.
#include "chrome/script_namespace.h"
#include "tabs/model.h"
#include "url/predicates.h"

namespace quorvel::tabs {

verdict::GatePage* TabModel::gate_page(verdict::GateTabId id) {
  Tab* tab = tab_entry(id);
  return tab == nullptr ? nullptr : &tab->page;
}

std::optional<verdict::GateTabs::ShownFacts> TabModel::shown_facts() {
  if (!active_tab) return std::nullopt;
  Tab* tab = tab_entry(*active_tab);
  if (tab == nullptr) return std::nullopt;
  return ShownFacts{tab->webview != nullptr, tab->navigation_error.has_value(), tab->error_document};
}

namespace {
bool usable(const std::optional<PageRect>& area) { return area && area->width >= 1 && area->height >= 1; }
}  // namespace

bool TabModel::page_area_usable() { return usable(host_.page_area()); }

bool TabModel::page_area_foreseen() { return !page_area_usable() && usable(host_.foreseen_page_area()); }

std::optional<PageRect> TabModel::view_area() {
  if (auto area = host_.page_area(); usable(area)) return area;
  if (auto area = host_.foreseen_page_area(); usable(area)) return area;
  return std::nullopt;
}

void TabModel::set_shown_view_visible(bool visible) {
  if (PageView* view = active_tab_webview()) view->set_visible(visible);
  take_deferred_load_starts();
}

void TabModel::hold_shown_view() {
  // Nobody sees a headless page: held, it would take no input, and an assistant's trusted input must
  // reach it as its page actions do.
  if (host_.headless()) return set_shown_view_visible(true);
  if (PageView* view = active_tab_webview()) view->hold();
  take_deferred_load_starts();
}

void TabModel::focus_page(bool to_page) {
  // A page shown later than the person went on typing in the chrome leaves the keyboard there.
  if (to_page && !host_.chrome_typed_on()) focus_active_tab();
  else if (!to_page) host_.focus_chrome();
}

void TabModel::address_engaged() {
  if (!active_tab) return;
  Tab* tab = tab_entry(*active_tab);
  if (tab != nullptr && tab->page.gate_state == verdict::kGateChecking) tab->page.keyboard_stays_in_chrome = true;
}

bool TabModel::has_report(verdict::GateTabId id) {
  Tab* tab = tab_entry(id);
  return tab != nullptr && tab->page.report != nullptr;
}

void TabModel::hold_page_scans(verdict::GateTabId id) {
  Tab* tab = tab_entry(id);
  static const std::string kHeld = chrome::with_script_namespace("window.__quorvelHeld && window.__quorvelHeld()");
  if (tab != nullptr && tab->webview) (void)tab->webview->evaluate(kHeld);
}

std::optional<std::string> TabModel::page_fullscreen_site(TabId id) {
  Tab* tab = tab_entry(id);
  // Refused to a page judged a possible impersonation, and to one whose field for a secret was inside or
  // over what it put in full screen; a sign-in field elsewhere on the page (beside a video) is no reason.
  if (tab == nullptr || tab->page.gate_state != verdict::kGateOpen || tab->page.fullscreen_over_field)
    return std::nullopt;
  if (const auto& report = tab->page.report; report && (report->spoof.warn || report->spoof.level > 0))
    return std::nullopt;
  return url::url_host(tab->url).value_or(std::string());
}

void TabModel::end_page_fullscreen(verdict::GateTabId id) {
  if (active_tab == id && host_.instance_visible()) host_.leave_page_fullscreen();
}

void TabModel::hold_page_network(verdict::GateTabId id, bool held) {
  Tab* tab = tab_entry(id);
  if (tab != nullptr && tab->webview) tab->webview->set_page_network_held(held);
}

void TabModel::hold_page_actions(verdict::GateTabId id, bool held) {
  Tab* tab = tab_entry(id);
  if (tab != nullptr && tab->webview) tab->webview->set_page_actions_held(held);
}

void TabModel::drop_report(verdict::GateTabId id) {
  if (Tab* tab = tab_entry(id)) tab->page.report.reset();
}

std::optional<std::string> TabModel::tab_host(verdict::GateTabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return std::nullopt;
  return url::url_host(tab->url);
}

std::optional<verdict::GateTabs::LoadFacts> TabModel::load_facts(verdict::GateTabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return std::nullopt;
  return LoadFacts{tab->page.load_gen, tab->url, tab->loading, tab->page.report != nullptr,
                   tab->page.pending_snapshot_key.has_value(), tab->page.serp.has_value()};
}

}  // namespace quorvel::tabs
