// The tab model as the page-judging handlers see it (their TabVerdictState). The model is looked up afresh
// on every call, so the handlers act on whichever instance is current when they run. The engines that come
// with later work (privacy notes, the local-model check, the verdict memory, the content filter) are
// virtual here with empty bodies for the browser to fill in.
#pragma once

#include <functional>

#include "verdict/tab_verdict_state.h"

namespace quorvel::tabs {

class TabModel;

class TabModelVerdicts : public verdict::TabVerdictState {
 public:
  explicit TabModelVerdicts(std::function<TabModel*()> model) : model_(std::move(model)) {}

  std::optional<verdict::TabFacts> tab_facts(verdict::TabId id) const override;
  verdict::PageVerdict* page_verdict(verdict::TabId id) override;
  std::optional<verdict::TabId> active_tab() const override;
  bool is_active_visible_tab(verdict::TabId id) const override;
  void on_document_ready(verdict::TabId id) override;
  void on_page_snapshot(verdict::TabId id, verdict::PageSnapshot snapshot, uint64_t page_key) override;
  void close_tab(verdict::TabId id) override;
  void run_shortcut_if_allowed(verdict::TabId id, chrome::ShortcutAction action, uint8_t index,
                               std::string_view text) override;
  void post_tab_state(verdict::TabId id) override;
  void evaluate_in_tab(verdict::TabId id, std::string script) override;
  void start_timer(std::chrono::milliseconds delay, std::function<void()> then) override;
  void post_to_chrome(base::json message) override;
  void startup_trace_mark(std::string_view name) override;
  verdict::VerdictSettings settings() const override;
  verdict::SiteRuleSets& site_rules() override;
  void post_active_site_state() override;
  void post_gate_state(verdict::TabId id, verdict::GateState state) override;
  void set_tab_gate_state(verdict::TabId id, uint8_t skip_reason) override;
  void prepare_ormik_state(verdict::TabId) override {}
  void cloud_privacy_note(verdict::TabId, bool) override {}
  void schedule_local_model_check(verdict::TabId, bool) override {}
  verdict::GateTabs* gate_tabs() override;
  void remember_page_verdict(verdict::TabId, const std::string&, const verdict::SiteVerdict&) override {}
  void configure_content_filter(verdict::TabId) override {}

 protected:
  TabModel* model() const { return model_(); }

 private:
  struct Tab* tab_of(verdict::TabId id) const;

  std::function<TabModel*()> model_;
  verdict::SiteRuleSets rule_sets_;
};

}  // namespace quorvel::tabs
