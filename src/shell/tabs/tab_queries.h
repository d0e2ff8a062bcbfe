// The tab facts that the library, the local AI and the performance panel ask for, answered from the current
// instance's tab model. The pure readers take a tab model so they can be checked without a browser.
#pragma once

#include <optional>
#include <unordered_map>
#include <string>
#include <vector>

#include "analysis/fusion/engine_state.h"
#include "library/library_host.h"
#include "localai/local_host.h"
#include "shell/core/context.h"
#include "shell/core/tab_access.h"

namespace quorvel::tabs {
class TabModel;
struct Tab;
}  // namespace quorvel::tabs

namespace quorvel::shell {

// The open tabs in strip order (pinned first); the address only for http and https pages.
std::vector<library::TabCandidate> tab_candidates_of(tabs::TabModel& model);
// The private flag and the title (none when empty) of a tab.
library::TabFacts tab_facts_of(const tabs::Tab& tab);

// The local model's state of each tab, tied to the page it was asked about: a state set for one page is
// not shown for the next, and a finished check for a page the tab has left is dropped.
class TabLocalStates {
 public:
  analysis::EngineState state(uint64_t tab, const std::string& page_id) const;
  void set(uint64_t tab, const std::string& page_id, analysis::EngineState state);
  // Applies a finished check when the tab still shows `page_id`; a ready answer also goes into the cache.
  bool finish(uint64_t tab, const std::string& current_page_id, const std::string& page_id,
              const std::string& page_key, analysis::EngineState state);
  std::optional<analysis::ClaudeResult> cached(const std::string& page_key) const;
  void forget_tab(uint64_t tab) { states_.erase(tab); }

 private:
  struct Entry {
    std::string page_id;
    analysis::EngineState state;
  };
  std::unordered_map<uint64_t, Entry> states_;
  std::unordered_map<std::string, analysis::ClaudeResult> cache_;
};

// Fills the context's tab queries; members another part of the shell filled already are kept.
void install_tab_queries(BrowserContext& ctx);

}  // namespace quorvel::shell
