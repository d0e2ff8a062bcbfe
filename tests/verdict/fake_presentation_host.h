// A browser stand-in for the verdict presentation tests: one table of tabs, the instance's memory and
// rules, and records of what reached the chrome, the pages and the timers.
#pragma once

#include <deque>
#include <map>
#include <memory>

#include "verdict/presentation_host.h"

namespace quorvel::verdict {

struct FakeTab {
  PresentedTabFacts facts;
  TabPresentation page;
};

struct FakePresentationHost : PresentationHost {
  std::map<TabId, FakeTab> tabs;
  app::Settings s;
  VerdictMemory mem;
  SiteRuleHosts rules;
  std::map<std::string, HostCorrections> corrections;
  std::unordered_set<std::string> exempt;
  std::unordered_set<std::string> revealed;
  std::optional<TabId> active;
  bool shown = true;
  std::vector<base::json> chrome;
  std::vector<std::pair<TabId, std::string>> scripts;
  std::vector<TabId> tab_posts;
  app::DayCounts day_counts;
  int32_t offset = 0;
  int64_t now = 1'700'000'000'000;
  int ui_timer = 0;
  int today_refreshes = 0;
  std::shared_ptr<std::deque<PresentationTask>> tasks = std::make_shared<std::deque<PresentationTask>>();

  FakeTab& add_tab(TabId id, std::string view_url, uint64_t nav = 1) {
    FakeTab& t = tabs[id] = FakeTab{};
    t.facts.id = id;
    t.facts.nav = nav;
    t.facts.url = view_url;
    t.facts.view_url = view_url;
    t.facts.has_web_view = true;
    if (!active) active = id;
    return t;
  }

  std::optional<PresentedTabFacts> tab_facts(TabId id) const override {
    auto it = tabs.find(id);
    if (it == tabs.end()) return std::nullopt;
    return it->second.facts;
  }
  TabPresentation* tab_presentation(TabId id) override {
    auto it = tabs.find(id);
    return it == tabs.end() ? nullptr : &it->second.page;
  }
  const app::Settings& settings() const override { return s; }
  VerdictMemory& memory() override { return mem; }
  const SiteRuleHosts& site_rules() const override { return rules; }
  HostCorrections host_corrections(std::string_view host) const override {
    auto it = corrections.find(std::string(host));
    return it == corrections.end() ? HostCorrections{} : it->second;
  }
  bool host_is_exempt(std::string_view url) const override { return exempt.contains(std::string(url)); }
  std::unordered_set<std::string>& revealed_serp_hosts() override { return revealed; }
  std::optional<TabId> active_tab() const override { return active; }
  bool is_shown_instance() const override { return shown; }
  void post_to_chrome(base::json m) override { chrome.push_back(std::move(m)); }
  void post_tab_state(TabId id) override { tab_posts.push_back(id); }
  void evaluate_page_script(TabId id, std::string script) override { scripts.emplace_back(id, std::move(script)); }
  app::DayCounts& today() override { return day_counts; }
  int32_t utc_offset_minutes() const override { return offset; }
  int64_t now_ms() const override { return now; }
  void arm_ui_timer() override { ++ui_timer; }
  void refresh_today_all_tabs() override { ++today_refreshes; }
  PresentationPoster task_poster() override {
    auto q = tasks;
    return [q](PresentationTask t) {
      q->push_back(std::move(t));
      return true;
    };
  }
  void run_tasks() {
    while (!tasks->empty()) {
      auto t = std::move(tasks->front());
      tasks->pop_front();
      t(*this);
    }
  }
};

}  // namespace quorvel::verdict
