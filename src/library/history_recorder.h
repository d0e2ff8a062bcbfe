// Decides whether a page a tab has loaded becomes a history visit and hands the visit to the database
// thread; starts the once-per-run expiry of visits older than 365 days. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "library/library_host.h"

namespace quorvel::library {

enum class Transition : uint8_t { Typed, Link, Bookmark, History, Restore, Reload };

// "typed", "link", "bookmark", "history"; nothing for restore and reload, which are never recorded.
std::optional<std::string_view> stored_transition(Transition t);

// A repeat of the same address in the same tab within this window is not recorded again.
inline constexpr int64_t kRepeatWindowMs = 30'000;

// One load event of a tab, as the shell hands it over. The private flag travels with the event: the tab
// may have closed before the event is handled, and a tab the table no longer knows is recorded only when
// the event says it was not private.
struct VisitEvent {
  TabId tab = 0;
  std::string address;
  Transition transition = Transition::Link;
  std::optional<bool> is_private;
  std::optional<std::string> title;  // used when the tab has closed; the table's title wins otherwise
};

class HistoryRecorder {
 public:
  explicit HistoryRecorder(LibraryHost& host) : host_(host) {}

  void record_visit(const VisitEvent& event);
  // Queues the expiry job once per run of the store's file, as soon as the database is there.
  void post_history_job();
  // The history clear command forgets the per-tab memory.
  void clear_recent_visits() { recent_visits_.clear(); }

 private:
  struct Recent {
    std::string url;
    int64_t at_ms = 0;
  };
  void purge(int64_t now);

  LibraryHost& host_;
  std::unordered_map<TabId, Recent> recent_visits_;
};

}  // namespace quorvel::library
