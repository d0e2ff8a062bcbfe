// A tab strip for the page tools' tests: tabs with addresses and titles, scripts recorded instead of run
// (a test answers them later, as the engine would), and every chrome message kept.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pagetools/page_host.h"

namespace quorvel::pagetools::test {

struct FakeTab {
  bool view = true;
  std::optional<std::string> view_url;
  std::optional<std::string> stored_url;
  std::optional<std::string> title;
  bool muted = false;
};

class FakeHost : public PageHost {
 public:
  struct Run {
    TabId tab;
    std::string script;
    ScriptResultHandler done;  // empty for scripts run without a result
  };

  std::map<TabId, FakeTab> tabs;
  std::vector<TabId> strip;
  std::optional<TabId> active;
  std::optional<TabId> on_screen;
  std::vector<Run> runs;
  std::vector<base::json> messages;
  std::vector<std::string> clipboard;
  bool clipboard_fails = false;
  bool devtools_setting = false;
  int devtools_toggled = 0;
  int fullscreen_toggles = 0;
  std::vector<TabId> focused_pages;
  bool print_fails = false;
  int printed = 0;
  bool agent = false;
  std::vector<TabId> rested;

  // A tab showing `url` (stored too when http or https), added to the strip.
  FakeTab& add(TabId id, const std::string& url, std::optional<std::string> title = std::nullopt) {
    FakeTab t;
    t.view_url = url;
    if (url.starts_with("http://") || url.starts_with("https://")) t.stored_url = url;
    t.title = std::move(title);
    strip.push_back(id);
    return tabs[id] = t;
  }
  // Answers the oldest pending script run with `result`.
  void answer(const std::string& result) {
    for (auto it = runs.begin(); it != runs.end(); ++it) {
      if (!it->done) continue;
      auto done = std::move(it->done);
      runs.erase(it);
      done(result);
      return;
    }
    ADD_FAILURE() << "no script waits for a result";
  }
  std::vector<base::json> toasts() const {
    std::vector<base::json> out;
    for (const auto& m : messages)
      if (m.value("type", "") == "toast") out.push_back(m);
    return out;
  }

  std::optional<TabId> active_tab() const override { return active; }
  std::vector<TabId> tabs_in_strip_order() const override { return strip; }
  std::optional<TabId> tab_on_screen() const override { return on_screen; }
  bool has_view(TabId tab) const override {
    auto it = tabs.find(tab);
    return it != tabs.end() && it->second.view;
  }
  std::optional<std::string> view_url(TabId tab) const override {
    return has_view(tab) ? tabs.at(tab).view_url : std::nullopt;
  }
  std::optional<std::string> stored_url(TabId tab) const override {
    auto it = tabs.find(tab);
    return it == tabs.end() ? std::nullopt : it->second.stored_url;
  }
  std::optional<std::string> tab_title(TabId tab) const override {
    auto it = tabs.find(tab);
    if (it == tabs.end() || !it->second.title || it->second.title->empty()) return std::nullopt;
    return it->second.title;
  }
  bool run_script_for_result(TabId tab, std::string script, ScriptResultHandler done) override {
    if (!has_view(tab)) return false;
    runs.push_back({tab, std::move(script), std::move(done)});
    return true;
  }
  bool run_script(TabId tab, std::string script) override {
    if (!has_view(tab)) return false;
    runs.push_back({tab, std::move(script), nullptr});
    return true;
  }
  void post_to_chrome(base::json message) override { messages.push_back(std::move(message)); }
  void focus_page(TabId tab) override { focused_pages.push_back(tab); }
  bool developer_tools_enabled() const override { return devtools_setting; }
  base::Status toggle_devtools(TabId) override {
    ++devtools_toggled;
    return {};
  }
  base::Status print(TabId) override {
    if (print_fails) return base::fail("no printer");
    ++printed;
    return {};
  }
  void toggle_fullscreen() override { ++fullscreen_toggles; }
  base::Result<bool> toggle_muted(TabId tab) override { return tabs[tab].muted = !tabs[tab].muted; }
  base::Status write_clipboard(const std::string& text) override {
    if (clipboard_fails) return base::fail("no clipboard");
    clipboard.push_back(text);
    return {};
  }
  bool agent_session_active() const override { return agent; }
  void rest_tab(TabId tab) override {
    rested.push_back(tab);
    tabs[tab].view = false;
  }
};

}  // namespace quorvel::pagetools::test
