/*
 * Forwards the page-judging handlers' calls to the tab model, and through it to the host for
 * messages, timers and settings. The model is fetched again for each call and may be absent, in
 * which case queries give null or empty results and actions do nothing. The only data kept between
 * calls, beside the model getter, is a copy of the site rules.
 */
#include "tabs/verdict_state.h"

#include "base/utf8.h"

#include "tabs/model.h"
#include "tabs/site_zoom.h"
#include "tabs/verdict_tab_reader.h"
#include "url/predicates.h"

namespace quorvel::tabs {

// Null stands for both a missing instance and an id the model has no entry for, so callers need
// one check.
Tab* TabModelVerdicts::tab_of(verdict::TabId id) const {
  TabModel* m = model();
  return m ? m->tab_entry(id) : nullptr;
}

std::optional<verdict::TabFacts> TabModelVerdicts::tab_facts(verdict::TabId id) const {
  Tab* tab = tab_of(id);
  if (tab == nullptr) return std::nullopt;
  // A tab was found, so there is a model, and it can be dereferenced without another check.
  return read_verdict_tab(*model(), *tab).facts;
}

verdict::PageVerdict* TabModelVerdicts::page_verdict(verdict::TabId id) {
  Tab* tab = tab_of(id);
  return tab == nullptr ? nullptr : &tab->page;
}

std::optional<verdict::TabId> TabModelVerdicts::active_tab() const {
  TabModel* m = model();
  return m ? m->active_tab : std::nullopt;
}

bool TabModelVerdicts::is_active_visible_tab(verdict::TabId id) const {
  TabModel* m = model();
  // With no active tab the optional is empty and equals no id, so the answer is false.
  return m != nullptr && m->on_screen() && m->active_tab == id;
}

void TabModelVerdicts::on_document_ready(verdict::TabId id) {
  // Only the first signal changes the flag and posts the tab; repeats send nothing.
  if (Tab* tab = tab_of(id); tab != nullptr && !tab->document_ready) {
    tab->document_ready = true;
    model()->post_tab_state(id);
  }
}

void TabModelVerdicts::on_page_snapshot(verdict::TabId id, verdict::PageSnapshot snapshot, uint64_t page_key) {
  if (TabModel* m = model()) m->on_page_snapshot(id, std::move(snapshot), page_key);
}

void TabModelVerdicts::close_tab(verdict::TabId id) {
  if (TabModel* m = model()) m->close_tab(id);
}

void TabModelVerdicts::run_shortcut_if_allowed(verdict::TabId id, chrome::ShortcutAction action, uint8_t,
                                               std::string_view text) {
  // The limiter is asked last, so calls for an unknown or hidden tab do not reach it, while
  // actions dropped further down do.
  Tab* tab = tab_of(id);
  // Only the tab on screen may move the focus, and the window's focus goes with it to the address field.
  if (tab == nullptr || !is_active_visible_tab(id) || !tab->shortcut_limiter.allow(std::chrono::steady_clock::now()))
    return;
  if (action != chrome::ShortcutAction::FocusAddress) return;
  model()->host().focus_chrome_address();
  base::json message{{"type", "focus_address"}};
  // JSON text has to be valid UTF-8, so broken sequences are replaced first. Without text the key
  // is left out.
  if (!text.empty()) message["text"] = base::replace_invalid_utf8(text);
  post_to_chrome(std::move(message));
}

void TabModelVerdicts::post_tab_state(verdict::TabId id) {
  if (TabModel* m = model()) m->post_tab_state(id);
}

void TabModelVerdicts::evaluate_in_tab(verdict::TabId id, std::string script) {
  // A discarded tab has no page view, and the script is then dropped.
  if (Tab* tab = tab_of(id); tab != nullptr && tab->webview) (void)tab->webview->evaluate(std::move(script));
}

void TabModelVerdicts::start_timer(std::chrono::milliseconds delay, std::function<void()> then) {
  // Without an instance the continuation is dropped and will not run.
  if (TabModel* m = model()) m->host().arm_timer(delay, [then = std::move(then)](TabModel&) { then(); });
}

void TabModelVerdicts::post_to_chrome(base::json message) {
  if (TabModel* m = model()) m->host().post_to_chrome(std::move(message));
}

void TabModelVerdicts::startup_trace_mark(std::string_view name) {
  if (TabModel* m = model()) m->host().startup_trace_mark(name);
}

verdict::VerdictSettings TabModelVerdicts::settings() const {
  TabModel* m = model();
  if (m == nullptr) return {};
  const app::Settings& s = m->host().settings();
  // The values are given by position and must follow the field order of VerdictSettings; of the
  // local model, only whether one is set is passed on.
  return verdict::VerdictSettings{s.local_auto, s.local_model.has_value(), s.claude_auto};
}

// A copy of the instance's rules as the tab model reads them; the browser hands out the record itself.
verdict::SiteRuleSets& TabModelVerdicts::site_rules() {
  TabModel* m = model();
  // Each call overwrites the copy, so a reference from an earlier call sees the new contents.
  rule_sets_ = m ? m->site_rule_hosts() : verdict::SiteRuleSets{};
  return rule_sets_;
}

void TabModelVerdicts::post_active_site_state() {
  TabModel* m = model();
  if (m != nullptr && m->active_tab) verdict::load_site_rules(*m, *m->active_tab);
}

void TabModelVerdicts::post_gate_state(verdict::TabId id, verdict::GateState state) {
  if (TabModel* m = model()) verdict::post_gate_state(*m, id, static_cast<uint8_t>(state));
}

void TabModelVerdicts::set_tab_gate_state(verdict::TabId id, uint8_t skip_reason) {
  // The byte passed here is a skip reason; the gate state goes through post_gate_state.
  if (TabModel* m = model()) verdict::set_tab_skip_reason(*m, id, skip_reason);
}

verdict::GateTabs* TabModelVerdicts::gate_tabs() { return model(); }

}  // namespace quorvel::tabs
