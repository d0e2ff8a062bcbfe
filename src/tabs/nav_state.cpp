// Back and forward availability, a navigation that produced no page, and the load probe of a finished page.
#include <cctype>

#include "tabs/model.h"
#include "url/predicates.h"

namespace quorvel::tabs {

void TabModel::post_navigation_state(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->webview) return;
  // A failed load, or one held back before its document came, leaves the page before it to go back to.
  bool held_before_load = tab->page.held_url.has_value() && tab->navigation_pending && tab->backup.has_value();
  bool can_back = (tab->navigation_error && !tab->last_good_url.empty()) || held_before_load || tab->start_page_over_page
                      ? true
                      : tab->webview->can_go_back();
  bool can_forward = tab->webview->can_go_forward();
  if (can_back == tab->sent_can_back && can_forward == tab->sent_can_forward) return;
  tab->sent_can_back = can_back;
  tab->sent_can_forward = can_forward;
  if (host_.instance_visible() && active_tab == id) {
    host_.post_to_chrome(base::json{{"type", "nav"}, {"tab", id}, {"can_back", can_back}, {"can_forward", can_forward}});
  }
}

void TabModel::revert_tab_navigation(TabId id, const std::string& address) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->navigation_pending) return;
  // The engine may start such a navigation under the address of the page it leaves (a tab a pop-up
  // opened does): the download is then that pending navigation's all the same.
  bool started_as_the_page_left = tab->backup && tab->backup->url == tab->url;
  if (tab->url != address && !started_as_the_page_left) return;
  tab->no_page_url = address;
  uint64_t gen = host_.next_sequence();
  if (!tab->restore_previous_page(gen)) {
    tab->url.clear();
    tab->title.clear();
    tab->icon.reset();
    tab->page = PageState{};
    tab->origin_records.clear();
    tab->navigation_error.reset();
    tab->pending_url.reset();
    tab->error_document = tab->loading = tab->document_ready = tab->navigation_pending = false;
    tab->pending_transition = NavTransition::None;
    ++tab->nav_count;
  }
  tab->load_started_since_request = true;
  set_tab_zoom(id, tab->zoom);
  tab = tab_entry(id);
  if (tab == nullptr) return;
  if (tab->url.empty() && !tab->document_ready && tab->webview) {
    tab->webview->load_html(host_.render_new_tab_page(tab->is_private));
  }
  post_navigation_state(id);
  if (host_.instance_visible() && active_tab == id) post_page_state(id);
  post_tab_state(id);
  verdict::update_page_visibility(*this);
  host_.update_window_title();
  host_.schedule_session_save();
  tab = tab_entry(id);
  if (tab != nullptr && tab->page.gate_state == verdict::kGateChecking) {
    host_.arm_timer(verdict::gate_fallback_delay(), [id, gen](TabModel& m) { m.gate_recheck(id, gen); });
  }
}

namespace {

// A scheme text: at least one letter, digit, '+', '-' or '.', then ':'.
bool is_scheme_text(std::string_view s) {
  if (s.size() < 2 || s.back() != ':') return false;
  for (char c : s.substr(0, s.size() - 1)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

void TabModel::probe_page_protocol(TabId id, uint64_t load_gen) {
  host_.arm_timer(kProbeDelay, [id, load_gen](TabModel& m) { m.mark_search_page(id, load_gen); });
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->webview) return;
  TabsHost* host = &host_;
  (void)tab->webview->evaluate_for_result("location.protocol", [host, id, load_gen](std::string json_text) {
    auto parsed = base::parse_json(json_text);
    if (!parsed || !parsed->is_string()) return;
    std::string scheme = parsed->get<std::string>();
    if (!is_scheme_text(scheme) || scheme == "http:" || scheme == "https:") return;
    host->post_task([id, load_gen](TabModel& m) { m.mark_search_page(id, load_gen); });
  });
}

void TabModel::mark_search_page(TabId id, uint64_t load_gen) { verdict::mark_page_unreadable(*this, id, load_gen); }

}  // namespace quorvel::tabs
