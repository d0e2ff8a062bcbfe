// Page-load events of a tab's view: load start, commit, finish, failure and download move the tab through
// its load states; a failed navigation becomes the error state the chrome draws.
#include <utility>

#include "analysis/fusion/host_classes.h"
#include "chrome/script_namespace.h"
#include "chrome/sensitive.h"
#include "tabs/model.h"
#include "url/predicates.h"
#include "url/url.h"
#include "verdict/remembered_verdict.h"

namespace quorvel::tabs {

std::string TabModel::document_address(const Tab& tab, const std::string& url) {
  if (url::is_http_url(url)) return url;
  if (url.starts_with("blob:")) return url::judged_document_url(url);
  // A new window's first document starts with no address at all: the blank page its opener may write.
  bool blank = url::is_inheriting_about_url(url) || (url.empty() && tab.url.empty() && tab.opener);
  // The browser's own blank pages (a placeholder of the load it asked for, the new-tab page) are its own.
  if (!blank || tab.pending_url || tab.new_tab_page != Tab::kNotNewTabPage || tab.start_page_over_page) return url;
  std::string maker = tab.url;
  if (!url::is_http_url(maker) && tab.opener) {
    if (Tab* opener = tab_entry(*tab.opener)) maker = opener->url;
  }
  auto parsed = url::Url::parse(maker);
  if (!parsed || !url::is_http_url(maker)) return url;
  return url::judged_document_url(url.empty() ? "about:blank" : url, parsed->origin());
}

void TabModel::handle_page_load(TabId id, const std::string& reported_url, uint8_t code) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->webview) return;
  // A page's own blob: or written blank document is held, judged and shown as a page of its origin.
  const std::string url = document_address(*tab, reported_url);
  bool web_page = url::is_http_url(url);
  std::string effective = web_page ? url : tab->pending_url.value_or("");
  if (code == kLoadFinished && tab->pending_url && !tab->load_started_since_request) {
    // The finish of the page shown before the browser asked for a new address, arriving late: the new
    // load has not started, so it must not record a visit or become the last good page.
    return;
  }
  if (code == kLoadFinished && !web_page && tab->pending_url) {
    on_navigation_event(id, *tab->pending_url);
    return;
  }
  switch (code) {
    case kLoadStarted:
      if (url::is_http_url(effective)) host_.startup_trace_mark("first-load-start");
      load_start(*tab, url, web_page, effective);
      if (Tab* t = tab_entry(id)) t->load_started_as_blank = url != reported_url && !reported_url.starts_with("blob:");
      // Only now may the page commit: a load held back at its start was stopped before its first script.
      // A big page held on screen waits for the page area: parsed in a view of no size, it is laid out,
      // scanned and laid out again, and its load comes seconds after the engine's own. A small one costs
      // little there and goes on, ahead of the chrome and of its view's layout.
      if (Tab* t = tab_entry(id); t && t->webview) {
        t->load_start_deferred = awaits_page_area(*t);
        t->webview->let_small_response_go_on(kSmallPageBytes);
        if (!t->load_start_deferred) t->webview->take_load_start();
      }
      break;
    case kLoadCommitted: {
      // A document that turned out to be a web page's own only now (a blank page its opener wrote), or a
      // load that started as its opener's blank page and commits another address (window.open's), is held
      // and judged from here, as if its load had started as that page's.
      const bool started_as_blank = std::exchange(tab->load_started_as_blank, false);
      if (web_page && (!url::is_http_url(tab->page.document_url) || (started_as_blank && url != tab->page.document_url))) {
        load_start(*tab, url, web_page, effective);
        tab = tab_entry(id);
        if (tab == nullptr || !tab->webview) return;
      }
      tab->new_tab_page = tab->new_tab_page == Tab::kNewTabPageBuilt ? Tab::kNewTabPageShown : Tab::kNotNewTabPage;
      ++tab->navigation_count;
      tab->committed = true;
      tab->navigation_pending = false;
      tab->backup.reset();
      if (web_page) {
        tab->start_page_over_page = false;
        tab->url = effective;
        tab->page.document_url = effective;
        // The new document is to be judged before it is shown: its scan runs as soon as it is parsed,
        // ahead of the first layout and paint of a big page.
        if (tab->page.gate_state == verdict::kGateChecking) hold_page_scans(id);
      }
      post_navigation_state(id);
      post_tab_state(id);
      break;
    }
    case kLoadFinished: load_finish(*tab, web_page, effective); break;
    case kLoadFailed:
      if (tab->no_page_url == reported_url) return;
      on_navigation_event(id, url);
      break;
    case kLoadDownload: revert_tab_navigation(id, url); break;
    case kLoadCrashed:
    case kLoadOutOfMemory:
      on_navigation_event(id, url, code == kLoadCrashed ? PageEnd::Crashed : PageEnd::OutOfMemory);
      break;
    default: break;
  }
}

namespace {
// The load waited for the page area: its response goes on now.
void take_deferred_load_start(Tab& tab) {
  tab.load_start_deferred = false;
  if (tab.webview) tab.webview->take_load_start();
}
}  // namespace

bool TabModel::awaits_page_area(const Tab& tab) {
  return tab.page.gate_state == verdict::kGateChecking && on_screen() && active_tab == tab.id && !view_area();
}

void TabModel::take_deferred_load_starts() {
  for (auto& [id, tab] : tabs) {
    if (tab->load_start_deferred && !awaits_page_area(*tab)) take_deferred_load_start(*tab);
  }
}

bool TabModel::load_may_be_held(TabId id, const std::string& url) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return true;
  // As in `load_start`: a placeholder start stands for the address asked for.
  std::string own = document_address(*tab, url);
  std::string effective = url::is_http_url(own) ? own : tab->pending_url.value_or("");
  if (!url::is_http_url(effective) || !host_.settings().block_ai) return false;
  // Its start may wait for the page area (`awaits_page_area`), and before the chrome reports that area a
  // view sized to the foreseen one is not laid out at it yet.
  if (on_screen() && active_tab == id && !page_area_usable()) return true;
  auto host = url::normalized_host(effective);
  if (!host) return true;
  if (analysis::known_ai_service(*host, &chrome::is_sensitive_host)) return true;
  return verdict::remembered_verdict(host_.verdict_memory(), host_.host_corrections(*host), effective).has_value();
}

void TabModel::load_start(Tab& tab, const std::string& url, bool /*web_page*/, const std::string& effective) {
  TabId id = tab.id;
  tab.load_started_since_request = true;
  host_.cancel_tab_jobs(id);
  uint64_t gen = host_.next_sequence();
  // The start event often carries a placeholder (about:blank) while the address asked for is a web page:
  // the exemptions, rules and sign-in test are those of the page asked for.
  const std::string& judged = effective;
  bool web_target = url::is_http_url(judged);
  auto host = url::normalized_host(judged);
  bool allowed = host_is_exempt(judged);
  const verdict::SiteRuleHosts& rules = host_.site_rule_hosts();
  if (!allowed && host) allowed = verdict::is_always_show_host(rules, *host) || shown_hosts.contains(*host);
  bool in_rule_set = web_target && host && verdict::is_no_score_host(rules, *host);
  // An identity service's tenant is judged and held like any page (its content stays on this computer).
  bool sensitive = web_target && chrome::is_sensitive_url(judged) && !chrome::is_identity_tenant_url(judged);

  auto previous_host = url::normalized_host(tab.url);
  auto next_host = url::normalized_host(effective);
  tab.reset_for_navigation();
  if (!previous_host || !next_host || *previous_host != *next_host) tab.icon.reset();
  // A new document is held by its own gate, if any: whatever held the one before lets go here.
  if (tab.webview) tab.webview->set_page_actions_held(false);

  tab.url = effective;
  tab.navigation_error.reset();
  tab.error_document = false;
  tab.loading = true;
  tab.page.document_url = effective;
  tab.page.load_gen = gen;
  tab.page.report.reset();
  tab.page.pending_snapshot_key.reset();
  tab.page.snapshot_expected = false;
  tab.page.sign_in_expected = false;
  tab.page.unreadable_area = false;
  tab.page.unread_sign_in_words = false;
  tab.page.secret_field = false;
  tab.page.fullscreen_over_field = false;
  tab.page.agent_found_secret_field = false;
  tab.page.sign_in_seen = false;
  tab.page.serp.reset();
  tab.page.verdict_message.reset();
  tab.page.remembered_card.reset();
  tab.page.held_url.reset();
  tab.page.keyboard_stays_in_chrome = false;
  tab.page.check_flag = false;
  tab.page.check_value_a = 0;
  if (in_rule_set) tab.page.skip_reason = verdict::kSkipByYou;
  else if (web_target) tab.page.skip_reason = sensitive ? verdict::kSkipSensitive : verdict::kNotSkipped;
  else tab.page.skip_reason = verdict::kNotSkipped;

  apply_site_zoom(id, url);

  std::optional<verdict::SiteVerdict> remembered;
  if (web_target) {
    auto target_host = url::normalized_host(effective);
    remembered = verdict::remembered_verdict(
        host_.verdict_memory(), target_host ? host_.host_corrections(*target_host) : verdict::HostCorrections{},
        effective);
  }
  bool held = host_.settings().block_ai && web_target && !in_rule_set && !sensitive && !allowed &&
              !host_.is_search_page(effective) &&
              !(remembered && remembered->level == verdict::VerdictLevel::unlikely_ai);
  post_if_current(id, base::json{{"type", "loading"}, {"tab", id}, {"url", effective}});
  verdict::load_site_rules(*this, id);
  bool blocked = false;
  // A known AI service is held back at once: it needs no scan (and its sign-in pages are never scanned).
  if (web_target && verdict::gate_known_ai_service(*this, id)) {
    blocked = true;
  } else if (held && remembered && verdict::gates_at_load_start(*remembered)) {
    verdict::post_ai_gate(*this, id, verdict::load_start_gate_verdict(*remembered));
    blocked = true;
  } else {
    verdict::post_gate_state(*this, id, held ? verdict::kGateChecking : verdict::kGateOpen);
  }
  if (blocked) {
    hold_load(id);
  } else {
    if (held) host_.arm_timer(verdict::gate_fallback_delay(), [id, gen](TabModel& m) { m.gate_recheck(id, gen); });
    if (remembered) {
      if (Tab* t = tab_entry(id)) {
        t->page.remembered_card = verdict::remembered_card_message(id, effective, *remembered);
        post_if_current(id, *t->page.remembered_card);
      }
    }
  }
  post_scan_skipped(id);
  post_tab_state(id);
  verdict::update_page_visibility(*this);
  if (host_.instance_visible() && active_tab == id) host_.update_window_title();
}

void TabModel::hold_load(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->webview) return;
  // Held back before its document commits: nothing of the page runs while its gate holds. The engine
  // reports nothing for a load stopped this way, so the tab ends its load here.
  tab->webview->stop_loading();
  tab->page.held_url = tab->url;
  tab->loading = false;
  tab->pending_url.reset();
  tab->pending_transition = NavTransition::None;
  post_if_current(id, base::json{{"type", "loaded"}, {"tab", id}, {"url", tab->url}});
  post_navigation_state(id);
}

bool TabModel::resume_held_load(TabId id) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !tab->page.held_url) return false;
  std::string address = *tab->page.held_url;
  tab->page.held_url.reset();
  load_url_in_tab(id, address, NavTransition::Link);
  return true;
}

void TabModel::load_finish(Tab& tab, bool web_page, const std::string& effective) {
  TabId id = tab.id;
  if (tab.navigation_error) return;
  tab.committed = true;
  tab.navigation_pending = false;
  tab.backup.reset();
  tab.document_ready = true;
  if (web_page) tab.last_good_url = effective;
  tab.pending_url.reset();
  tab.loading = false;
  ++tab.nav_count;
  ++tab.load_count;
  if (web_page) host_.startup_trace_mark("first-page-loaded");
  if (tab.url != effective) {
    tab.url = effective;
    tab.page.document_url = effective;
  }
  NavTransition transition = tab.pending_transition;
  tab.pending_transition = NavTransition::None;
  if (transition == NavTransition::None) transition = NavTransition::Link;
  bool rescan = tab.page.gate_state == verdict::kGateChecking ||
                (host_.agent_session_active() && !tab.is_private && tab.page.skip_reason == verdict::kNotSkipped);
  if (rescan && !tab.page.pending_snapshot_key && !tab.page.snapshot_expected && tab.webview) {
    (void)tab.webview->evaluate(chrome::with_script_namespace("window.__quorvelScan && window.__quorvelScan(true)"));
  }
  host_.page_finished(id);
  post_if_current(id, base::json{{"type", "loaded"}, {"tab", id}, {"url", effective}});
  if (web_page) {
    host_.record_visit(id, effective, transition, tab.is_private);
    probe_page_protocol(id, tab.page.load_gen);
  }
  post_navigation_state(id);
  post_tab_state(id);
  host_.schedule_session_save();
  if (!web_page) host_.post_today_stats(id);
  // A new-tab page left while it was still loading rests now.
  if (!web_page && active_tab != id) rest_left_new_tab_page(id);
}

void TabModel::on_navigation_event(TabId id, const std::string& address, PageEnd end) {
  Tab* tab = tab_entry(id);
  if (tab == nullptr) return;
  std::string failed;
  if (url::is_http_url(address)) failed = address;
  else if (url::is_http_url(tab->url)) failed = tab->url;
  else return;
  host_.cancel_tab_jobs(id);
  uint64_t gen = host_.next_sequence();
  tab->url = failed;
  // A page whose process ended keeps its title: it did open.
  if (end == PageEnd::None) tab->title = std::string(kPageCouldNotOpen);
  tab->navigation_error = failed;
  tab->page_end = end;
  tab->error_document = false;
  tab->document_ready = false;
  tab->loading = false;
  tab->pending_url.reset();
  tab->pending_transition = NavTransition::None;
  tab->load_started_since_request = true;
  ++tab->nav_count;
  ++tab->navigation_count;
  if (tab->webview) tab->webview->set_page_actions_held(false);
  PageState fresh;
  fresh.document_url = failed;
  fresh.load_gen = gen;
  fresh.gate_state = verdict::kGateOpen;
  fresh.skip_reason = verdict::kSkipUnreadable;
  tab->page = std::move(fresh);
  post_if_current(id, base::json{{"type", "loaded"},
                                 {"tab", id},
                                 {"url", failed},
                                 {"navigation_error", failed},
                                 {"page_ended", page_end_text(end)},
                                 {"error_document", false}});
  post_if_current(id, base::json{{"type", "gate"}, {"tab", id}, {"state", "open"}, {"url", failed}});
  post_scan_skipped(id);
  verdict::load_site_rules(*this, id);
  post_navigation_state(id);
  post_tab_state(id);
  verdict::update_page_visibility(*this);
  host_.update_window_title();
  host_.schedule_session_save();
}

void TabModel::gate_recheck(TabId id, uint64_t load_gen, int waits) {
  // The page's snapshot is with the scan workers, or the page said it is sending it: its verdict is on its
  // way, and opening now would show the page before it is judged. The fallback waits for it a bounded
  // number of times, so a scan that cannot finish still opens the gate. A load still waiting for the page
  // area goes on now, where it is, and is waited for in the same way.
  Tab* tab = tab_entry(id);
  bool deferred = tab != nullptr && tab->page.load_gen == load_gen && tab->load_start_deferred;
  if (deferred) take_deferred_load_start(*tab);
  // A document still being read has not yet said whether it asks for a password (a page can make its own
  // reading slow, with millions of elements before its form): it is waited for as long as a sign-in page.
  bool reading = tab != nullptr && !tab->document_ready && !tab->navigation_error;
  if (tab != nullptr && tab->page.load_gen == load_gen && tab->page.gate_state == verdict::kGateChecking &&
      (tab->page.pending_snapshot_key || tab->page.snapshot_expected || deferred || reading) &&
      waits < (tab->page.sign_in_expected || reading ? kMaxSignInGateWaits : kMaxGateFallbackWaits)) {
    host_.arm_timer(verdict::gate_fallback_delay(),
                    [id, load_gen, waits](TabModel& m) { m.gate_recheck(id, load_gen, waits + 1); });
    return;
  }
  verdict::fire_gate_fallback(*this, id, load_gen);
}

}  // namespace quorvel::tabs
