// A tab model stand-in for the verdict handlers: tabs as plain records, every outward call recorded.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "verdict/tab_verdict_state.h"

namespace quorvel::verdict::test {

struct FakeTab {
  TabFacts facts;
  PageVerdict verdict;
};

class FakeTabs : public TabVerdictState {
 public:
  std::map<TabId, FakeTab> tabs;
  std::optional<TabId> active;
  VerdictSettings config;
  SiteRuleSets rules;

  std::vector<std::string> calls;  // "name tab [detail]"
  std::vector<base::json> chrome;
  std::vector<std::pair<TabId, PageSnapshot>> snapshots;
  std::vector<uint64_t> snapshot_keys;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
  std::vector<std::pair<TabId, std::string>> scripts;

  FakeTab& add(TabId id, std::string url, uint64_t load_gen = 1, uint64_t scan_token = 0) {
    FakeTab& t = tabs[id];
    t.facts.url = std::move(url);
    t.facts.load_gen = load_gen;
    t.facts.scan_token = scan_token;
    t.facts.has_web_view = true;
    return t;
  }
  bool called(const std::string& entry) const {
    for (const auto& c : calls)
      if (c == entry) return true;
    return false;
  }
  void fire_timers() {
    auto due = std::move(timers);
    timers.clear();
    for (auto& [delay, then] : due) then();
  }

  std::optional<TabFacts> tab_facts(TabId tab) const override {
    auto it = tabs.find(tab);
    if (it == tabs.end()) return std::nullopt;
    return it->second.facts;
  }
  PageVerdict* page_verdict(TabId tab) override {
    auto it = tabs.find(tab);
    return it == tabs.end() ? nullptr : &it->second.verdict;
  }
  std::optional<TabId> active_tab() const override { return active; }
  bool is_active_visible_tab(TabId tab) const override { return active == tab; }
  void on_document_ready(TabId tab) override { log("document_ready", tab); }
  void on_page_snapshot(TabId tab, PageSnapshot snapshot, uint64_t key) override {
    snapshots.emplace_back(tab, std::move(snapshot));
    snapshot_keys.push_back(key);
  }
  void close_tab(TabId tab) override { log("close", tab); }
  void run_shortcut_if_allowed(TabId tab, chrome::ShortcutAction action, uint8_t, std::string_view text) override {
    log("shortcut", tab, std::string(chrome::shortcut_action_id(action)) + (text.empty() ? "" : " " + std::string(text)));
  }
  void post_tab_state(TabId tab) override { log("tab_state", tab); }
  void evaluate_in_tab(TabId tab, std::string script) override { scripts.emplace_back(tab, std::move(script)); }
  void start_timer(std::chrono::milliseconds delay, std::function<void()> then) override {
    timers.emplace_back(delay, std::move(then));
  }
  void post_to_chrome(base::json message) override { chrome.push_back(std::move(message)); }
  void startup_trace_mark(std::string_view name) override { calls.push_back("trace " + std::string(name)); }
  VerdictSettings settings() const override { return config; }
  SiteRuleSets& site_rules() override { return rules; }
  void post_active_site_state() override { calls.push_back("site_state"); }
  void post_gate_state(TabId tab, GateState state) override {
    if (auto it = tabs.find(tab); it != tabs.end()) it->second.facts.gate = state;
    log("gate", tab, std::string(gate_state_text(static_cast<uint8_t>(state))));
  }
  void set_tab_gate_state(TabId tab, uint8_t reason) override {
    if (auto it = tabs.find(tab); it != tabs.end()) it->second.facts.skip_reason = reason;
    log("skip", tab, std::to_string(reason));
  }
  void prepare_ormik_state(TabId tab) override { log("ormik_note", tab); }
  void cloud_privacy_note(TabId tab, bool) override { log("cloud_note", tab); }
  void schedule_local_model_check(TabId tab, bool) override { log("local_check", tab); }
  GateTabs* gate_tabs() override { return nullptr; }
  void remember_page_verdict(TabId tab, const std::string&, const SiteVerdict&) override { log("remember", tab); }
  void configure_content_filter(TabId tab) override { log("filter", tab); }

 private:
  void log(const std::string& name, TabId tab, const std::string& detail = "") {
    calls.push_back(name + " " + std::to_string(tab) + (detail.empty() ? "" : " " + detail));
  }
};

}  // namespace quorvel::verdict::test
