// What web research needs of the browser's tabs, implemented by the shell over its tab model. Called on
// the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::localai {

class ResearchTabs {
 public:
  virtual ~ResearchTabs() = default;
  // Opens `address` in a new private tab (an ephemeral network session of its own); the new tab's id, or
  // nothing when no tab could be opened.
  virtual std::optional<uint64_t> open_private_tab(const std::string& address) = 0;
  // Evaluates `script` in the tab's page view, in whichever browser instance owns the tab and without
  // making that instance current. `reply` is called later, on the main thread, with the script's result
  // as JSON text (a string arrives as a JSON string literal). False when the tab is gone or has no view.
  // A view that is not ready yet, or a script that throws, drops `reply` uncalled.
  virtual bool evaluate_with_reply(uint64_t tab, const std::string& script,
                                   std::function<void(std::string json)> reply) = 0;
  // Opens a research source in a new ordinary tab.
  virtual void open_tab(const std::string& address) = 0;
  // Closes a tab (research itself leaves its search tabs open for the user to look at).
  virtual void close_tab(uint64_t tab) = 0;
};

}  // namespace quorvel::localai
