// A browser shell stand-in for the local AI's tests: records what reaches the chrome and the tabs, and runs
// posted tasks when asked.
#pragma once

#include <deque>
#include <map>
#include <memory>

#include "app/plugin_package.h"
#include "localai/local_host.h"

namespace quorvel::localai {

using base::json;

struct FakeHost : LocalAiHost {
  app::Settings s;
  std::optional<CurrentPage> page;
  std::vector<json> sent;
  std::vector<std::string> logged;
  std::vector<std::string> selected;
  std::shared_ptr<std::deque<MainTask>> tasks = std::make_shared<std::deque<MainTask>>();

  FakeHost() {
    app::PluginPackage p;
    p.schema = 1;
    p.id = "qwen-chat";
    p.name = "Qwen chat";
    p.version = "1.0.0";
    p.description = "Local chat";
    p.local_chat = true;
    s.qwen_chat_plugin = p;
    s.qwen_chat_enabled = true;
  }
  const app::Settings& settings() const override { return s; }
  std::optional<CurrentPage> current_page() const override { return page; }
  void post_to_chrome(json m) override { sent.push_back(std::move(m)); }
  void log_ignored_ui_command(const json&, std::string_view why) override { logged.emplace_back(why); }
  void select_local_model(const std::string& tag) override { selected.push_back(tag); }
  // Tabs: one record per tab id.
  std::map<uint64_t, TabPage> pages;
  std::map<uint64_t, analysis::EngineState> states;
  std::map<std::string, analysis::ClaudeResult> cache;
  std::vector<std::pair<uint64_t, analysis::EngineState>> finished;
  std::optional<TabPage> tab_page(uint64_t id) const override {
    auto it = pages.find(id);
    if (it == pages.end()) return std::nullopt;
    return it->second;
  }
  analysis::EngineState tab_local_state(uint64_t id) const override {
    auto it = states.find(id);
    return it == states.end() ? analysis::EngineState{analysis::EngineOff{}} : it->second;
  }
  std::optional<analysis::ClaudeResult> cached_local_result(const std::string& key) const override {
    auto it = cache.find(key);
    if (it == cache.end()) return std::nullopt;
    return it->second;
  }
  void set_tab_local_state(uint64_t id, analysis::EngineState s) override { states[id] = std::move(s); }
  void finish_tab_local_state(uint64_t id, const std::string&, const std::string&, analysis::EngineState s) override {
    finished.emplace_back(id, s);
    states[id] = std::move(s);
  }
  TaskPoster task_poster() override {
    auto q = tasks;
    return [q](MainTask t) {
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


}  // namespace quorvel::localai
