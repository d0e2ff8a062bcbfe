// What the local AI needs from the browser shell, kept small so the shell can implement it when it is
// built and tests can fake it. Everything is called on the main thread except TaskPoster, which any thread
// may call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/fusion/engine_state.h"
#include "app/settings.h"
#include "base/json.h"

namespace quorvel::localai {

class LocalAiHost;
class ResearchTabs;

// Queues `task` to run on the main thread with the host of a browser instance; false when the event loop
// is gone (the task is dropped).
using MainTask = std::function<void(LocalAiHost&)>;
using TaskPoster = std::function<bool(MainTask task)>;

// The current tab's page as far as the local chat may use it.
struct CurrentPage {
  bool private_tab = false;
  bool sign_in = false;       // the page scan's sign-in flag
  std::string url;
  std::string digest;         // the analysis contract as compact JSON
};

// What a page check needs of a tab: its analysed page and the two page identifiers that came with the
// analysis record (the second one is the key of the instance's local result cache).
struct TabPage {
  bool private_tab = false;
  bool sign_in = false;
  std::string url;
  std::string digest;  // the analysis contract as compact JSON
  std::string page_id;
  std::string page_key;
};

class LocalAiHost {
 public:
  virtual ~LocalAiHost() = default;
  virtual const app::Settings& settings() const = 0;
  // The current tab's analysed page; nothing without a current tab or without an analysis record.
  virtual std::optional<CurrentPage> current_page() const = 0;
  // Queues a message for the chrome.
  virtual void post_to_chrome(base::json message) = 0;
  // One line on standard error about a command that was dropped.
  virtual void log_ignored_ui_command(const base::json& command, std::string_view why) = 0;
  // Selects `tag` as the local_model setting (explaining with it, and no automatic checks), saves it and
  // sends the chrome the changed settings.
  virtual void select_local_model(const std::string& tag) = 0;
  virtual TaskPoster task_poster() = 0;
  // Queues `task` to run with whichever instance is current when it runs: the chat, the model listing and
  // the download answer the chrome on screen then, which is the one whose panel waits for them.
  virtual TaskPoster current_task_poster() { return task_poster(); }
  // The tabs web research searches in; nothing where the shell offers none (the chat then says research
  // is unavailable).
  virtual ResearchTabs* research_tabs() { return nullptr; }

  // --- the tab's local verdict engine ---
  // The tab's analysed page; nothing for a tab without an analysis record.
  virtual std::optional<TabPage> tab_page(uint64_t tab_id) const = 0;
  // The tab's local engine state as the verdict holds it now.
  virtual analysis::EngineState tab_local_state(uint64_t tab_id) const = 0;
  virtual std::optional<analysis::ClaudeResult> cached_local_result(const std::string& page_key) const = 0;
  // Hands a new local engine state for the tab to the verdict.
  virtual void set_tab_local_state(uint64_t tab_id, analysis::EngineState state) = 0;
  // A finished check for the page it was run on: stores the state when the tab still shows that page,
  // caches a ready result and refreshes the verdict.
  virtual void finish_tab_local_state(uint64_t tab_id, const std::string& page_id, const std::string& page_key,
                                      analysis::EngineState state) = 0;
};

}  // namespace quorvel::localai
