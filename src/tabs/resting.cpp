// Resting inactive tabs: the per-tab timers, the rest delays, the busy check in the page and the decision
// taken on its answer.
#include <algorithm>
#include <cstdio>

#include "chrome/sensitive.h"
#include "tabs/model.h"
#include "text/unicode.h"
#include "url/predicates.h"

namespace quorvel::tabs {
namespace {

using std::chrono::seconds;

bool has_live_child(const TabModel& m, TabId tab) {
  return std::any_of(m.tabs.begin(), m.tabs.end(),
                     [&](const auto& e) { return e.second->opener == tab && e.second->webview != nullptr; });
}

seconds balanced_rest_delay(uint32_t minutes) {
  if (minutes == 5 || minutes == 15 || minutes == 30 || minutes == 60) return seconds(minutes * 60);
  return seconds(1800);
}

}  // namespace

const std::string_view kBusyCheckScript = R"JS((function () {
  try {
    var seen = new Set();
    function editedControl(el) {
      if (el.disabled) return false;
      var tag = el.localName;
      if (tag === 'select') {
        for (var i = 0; i < el.options.length; i++) {
          if (el.options[i].selected !== el.options[i].defaultSelected) return true;
        }
        return false;
      }
      if (tag === 'textarea') return el.value !== el.defaultValue;
      if (tag !== 'input') return false;
      var type = (el.type || '').toLowerCase();
      if (type === 'checkbox' || type === 'radio') return el.checked !== el.defaultChecked;
      if (type === 'file') return !!(el.files && el.files.length);
      if (type === 'hidden' || type === 'submit' || type === 'button' || type === 'reset' || type === 'image')
        return false;
      return el.value !== el.defaultValue;
    }
    function busyRoot(root) {
      if (!root || seen.has(root)) return false;
      seen.add(root);
      var all = root.querySelectorAll('*');
      for (var i = 0; i < all.length; i++) {
        var el = all[i];
        var tag = el.localName;
        if ((tag === 'audio' || tag === 'video') && !el.paused && !el.ended) return true;
        if ((tag === 'input' || tag === 'select' || tag === 'textarea') && editedControl(el)) return true;
        if (el.isContentEditable && el.textContent.trim() !== '') return true;
        if (el.shadowRoot) {
          if (busyRoot(el.shadowRoot)) return true;
        } else if (tag.indexOf('-') >= 0) {
          return true;
        }
        if (tag === 'iframe' || tag === 'frame') {
          var doc = null;
          try { doc = el.contentDocument; } catch (e) { doc = null; }
          if (!doc) return true;
          if (busyDocument(doc)) return true;
        }
      }
      return false;
    }
    function busyDocument(doc) {
      var active = doc.activeElement;
      if (active && (active.isContentEditable ||
          ((active.localName === 'input' || active.localName === 'textarea') && !active.readOnly &&
           !active.disabled && ['hidden','submit','button','reset','image','checkbox','radio','file']
             .indexOf((active.type || '').toLowerCase()) < 0)))
        return true;
      return busyRoot(doc);
    }
    return busyDocument(document) ? 'busy' : 'idle';
  } catch (e) {
    return 'busy';
  }
})())JS";

bool busy_check_says_idle(std::string_view json_text) {
  std::string_view s = text::trim_white_space(json_text);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s == "idle";
}

void TabModel::arm_tab_timer(TabId id, std::optional<Instant> stamp, std::chrono::nanoseconds delay,
                             void (TabModel::*callback)(TabId)) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  uint64_t epoch = tab->rest_epoch;
  host_.arm_timer(delay, [id, stamp, epoch, callback](TabModel& m) {
    Tab* t = m.tab_entry(id);
    if (t == nullptr || !t->rest_clock || t->rest_clock != stamp || t->rest_epoch != epoch) return;
    if (m.host().instance_visible() && m.active_tab == id) return;
    (m.*callback)(id);
  });
}

void TabModel::arm_rest_timers(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  ++tab->rest_epoch;
  const app::Settings& s = host_.settings();
  if (!tab->rest_clock || s.performance_mode == app::PerformanceMode::Performance || !s.sleep_tabs) return;
  auto elapsed = host_.now() - *tab->rest_clock;
  if (elapsed < std::chrono::nanoseconds::zero()) elapsed = std::chrono::nanoseconds::zero();
  bool eco = s.performance_mode == app::PerformanceMode::Eco;
  std::chrono::nanoseconds early = eco ? seconds(30) : seconds(300);
  std::chrono::nanoseconds rest = eco ? seconds(300) : balanced_rest_delay(s.sleep_after_minutes);
  auto less = [&](std::chrono::nanoseconds d) { return std::max(d - elapsed, std::chrono::nanoseconds::zero()); };
  arm_tab_timer(id, tab->rest_clock, less(early), &TabModel::early_inactivity_check);
  arm_tab_timer(id, tab->rest_clock, less(rest), &TabModel::rest_timer_fired);
}

void TabModel::rest_timer_fired(TabId id) {
  const app::Settings& s = host_.settings();
  if (s.performance_mode == app::PerformanceMode::Performance || !s.sleep_tabs || tabs.empty()) {
    return;
  }
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->webview) return;
  rest_tab(id, true);
  tab = tab_entry(id);
  if (tab != nullptr && tab->rest_clock) arm_tab_timer(id, tab->rest_clock, seconds(300), &TabModel::rest_timer_fired);
}

void TabModel::early_inactivity_check(TabId id) {
  const app::Settings& s = host_.settings();
  if (s.performance_mode == app::PerformanceMode::Performance) return;
  if (!s.sleep_tabs || host_.download_in_progress() || has_live_child(*this, id)) return;
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  if (tab->loading) mark_tab_inactive(id);
}

void TabModel::rest_tab(TabId id, bool automatic) {
  if (automatic && !host_.settings().sleep_tabs) return;
  if (host_.agent_works_in_tab(id) || host_.download_in_progress()) return;
  if (host_.instance_visible() && active_tab == id) return;
  if (has_live_child(*this, id)) return;
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->webview || !(tab->is_plain_web_page() || tab->shows_new_tab_page())) return;
  check_unsaved_form_then_rest(*tab, automatic);
}

void TabModel::check_unsaved_form_then_rest(Tab& tab, bool automatic) {
  RestRequest request{tab.id, tab.rest_clock, tab.rest_epoch, tab.page.load_gen, automatic, false};
  TabsHost* host = &host_;
  // The answer arrives on the main thread but touches no tab state: it only posts the decision.
  auto started = tab.webview->evaluate_for_result(std::string(kBusyCheckScript), [host, request](std::string json_text) mutable {
    request.page_idle = busy_check_says_idle(json_text);
    host->post_task([request](TabModel& m) { m.finish_rest_tab(request); });
  });
  if (!started) std::fprintf(stderr, "could not inspect inactive tab before resting it\n");
}

void TabModel::finish_rest_tab(const RestRequest& r) {
  if (host_.agent_works_in_tab(r.tab)) return;
  if (r.automatic && !host_.settings().sleep_tabs) return;
  if (host_.download_in_progress()) return;
  if (has_live_child(*this, r.tab)) return;
  Tab* tab = tab_entry(r.tab);
  if (tab == nullptr) return;
  if (host_.instance_visible() && active_tab == r.tab) return;
  if (tab->rest_clock != r.rest_clock || tab->rest_epoch != r.rest_epoch || tab->page.load_gen != r.load_gen) return;
  if (tab->is_private || tab->pinned || tab->loading) return;
  if (!tab->shows_new_tab_page() && (!url::is_http_url(tab->url) || chrome::is_sensitive_url(tab->url))) return;
  if (tab->page.skip_reason == verdict::kSkipSensitive || tab->page.skip_reason == verdict::kSkipPassword) return;
  if (!tab->webview || !r.page_idle) return;
  host_.forget_find_state(r.tab);
  // A rested tab frees its memory: the engine would otherwise keep its web process for reuse.
  tab->webview->end_process_on_close();
  bool new_tab_page = tab->shows_new_tab_page();
  tab->clear_page_state();
  tab->new_tab_page_rested = new_tab_page;
  tab->new_tab_page = Tab::kNotNewTabPage;
  store_tab_count();
  post_tab_state(r.tab);
}

void TabModel::rest_left_new_tab_page(TabId id) {
  const app::Settings& s = host_.settings();
  if (s.performance_mode == app::PerformanceMode::Performance) return;
  Tab* tab = tab_entry(id);
  if (tab != nullptr && tab->shows_new_tab_page()) rest_tab(id, true);
}

void TabModel::rest_all_inactive() {
  for (TabId id : ordered_tab_ids()) {
    if (host_.instance_visible() && active_tab == id) continue;
    rest_tab(id, false);
  }
  host_.post_to_chrome(base::json{
      {"type", "toast"}, {"text", "Resting inactive tabs where no work would be lost."}, {"level", "info"}});
}

}  // namespace quorvel::tabs
