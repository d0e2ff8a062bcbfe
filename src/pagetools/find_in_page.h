// Find in page: the "find." commands of the chrome's find strip, a small state per tab, the find script
// run in the active tab's page and its count sent back as "find.result". Results of an older query, of a
// cleared or forgotten state, or for a tab that is no longer active are dropped.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "base/json.h"
#include "pagetools/page_host.h"

namespace quorvel::pagetools {

inline constexpr std::size_t kMaxFindQueryBytes = 256;
inline constexpr uint32_t kMaxFindMatches = 1000;

struct FindOutcome {
  uint32_t current = 0;
  uint32_t total = 0;
  bool capped = false;
  bool fallback = false;
  bool found = false;
  bool unavailable = false;
};

// The script's answer (already decoded); absent or mistyped members count as 0 or false, and anything
// that is not an object is the all-zero outcome. The counts are clamped: total to 1,000, current to total.
FindOutcome decode_find_outcome(const base::json& value);

// {"type":"find.result","tab","query","current","total","capped","fallback","found","message"}.
base::json find_result_message(TabId tab, const std::string& query, const FindOutcome& outcome);

class FindInPage {
 public:
  explicit FindInPage(PageHost& host) : host_(host) {}

  // "find.query" and "find.close"; false when the command does not decode.
  bool handle_command(const base::json& command);
  void run(const std::string& text, bool forward, bool case_sensitive);
  void clear_active_tab();
  // A tab closed: its state goes, the page is not touched.
  void forget(TabId tab) { table_.erase(tab); }
  void handle_result(TabId tab, const std::string& query, uint64_t generation, const std::string& result);

  // The stored query of a tab, for the next- and previous-match shortcuts.
  struct State {
    std::string text;
    bool case_sensitive = false;
    uint64_t generation = 0;
  };
  const State* state(TabId tab) const;

 private:
  PageHost& host_;
  std::map<TabId, State> table_;
  uint64_t last_generation_ = 0;
};

}  // namespace quorvel::pagetools
