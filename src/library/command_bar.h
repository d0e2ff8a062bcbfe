// The command bar's "command.query": the matching open tabs, then bookmarks, then history, one address
// listed once. Older queries a newer one overtook are dropped before they reach the database.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "library/library_host.h"
#include "store/suggestions.h"

namespace quorvel::library {

inline constexpr std::size_t kMaxCommandQueryBytes = 256;
inline constexpr std::size_t kMaxTabMatches = 5;
inline constexpr std::size_t kMaxItemTitleChars = 512;

// The query split at Unicode white space, each word in Unicode lower case; all words, not only eight.
std::vector<std::string> command_query_words(std::string_view trimmed);
// Tabs whose "title url", lower-cased, holds every word; at most 5, the active tab and empty tabs left out.
std::vector<TabCandidate> match_tabs(const std::vector<TabCandidate>& tabs, const std::vector<std::string>& words);
// Tab items, then bookmark and history items whose http(s) address (at most 2048 bytes) is not listed yet.
base::json command_bar_items(const std::vector<TabCandidate>& tabs, const store::Suggestions& hits);

// What the suggestions job hands back for one query: the tabs matched when the query came, and the
// database's lists, an error, or the mark that a newer query superseded it.
struct CommandBarMatches {
  uint32_t req = 0;
  std::vector<TabCandidate> tabs;
  store::SuggestOutcome outcome;
};

class CommandBar : public std::enable_shared_from_this<CommandBar> {
 public:
  static std::shared_ptr<CommandBar> create(LibraryHost& host) {
    return std::shared_ptr<CommandBar>(new CommandBar(host));
  }
  void handle_command_bar(const base::json& command);
  // Main thread: a superseded lookup is dropped; an error is one standard-error line and counts as no
  // matches; then "command.results" for the request.
  void on_command_bar_matches(CommandBarMatches matches);

 private:
  explicit CommandBar(LibraryHost& host) : host_(host) {}
  void post_results(uint32_t req, base::json items);
  LibraryHost& host_;
};

}  // namespace quorvel::library
