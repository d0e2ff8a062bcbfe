// Matching what the user typed against stored titles and addresses: the search words of a query, the LIKE
// filters built from them, and the command bar's suggestion query (up to 4 bookmarks and 6 history
// addresses ranked by frecency).
//
// Words and stored titles are compared after the same Unicode case folding and canonical composition (NFC)
// on both sides: the words are folded here, and the stored text inside the statement by the SQL function
// "quorvel_fold" that every profile connection registers. (SQLite's own LIKE folds ASCII letters only, so
// "österreich" would never find "Österreich"; and an accent may come as one character or as a letter with
// a combining mark.)
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/db_thread.h"
#include "store/sqlite.h"

namespace quorvel::store {

inline constexpr std::size_t kMaxSearchWords = 8;
inline constexpr int kMaxBookmarkSuggestions = 4;
inline constexpr int kMaxHistorySuggestions = 6;
inline constexpr int kRecentCandidates = 5000;
inline constexpr int kPopularCandidates = 1000;

// Full Unicode case folding (ICU's default folding) of UTF-8 text, then composed (NFC). Ill-formed bytes
// are kept as they are.
std::string fold_case(std::string_view text);

// Registers "quorvel_fold(text)" on the connection: `fold_case` of its argument, for matching with LIKE.
// Text that is pure ASCII is returned unchanged, since LIKE already ignores ASCII case.
base::Status register_search_functions(Connection& conn);

// The query split at runs of Unicode white space, at most the first 8 words, each case-folded.
std::vector<std::string> search_words(std::string_view query);

// The LIKE contains-patterns of `search_words` (the same words, the same folding).
std::vector<std::string> search_word_patterns(std::string_view query);
// The bookmark side: the same patterns (bookmark titles are folded in the statement as well).
std::vector<std::string> bookmark_word_patterns(std::string_view query);

// " AND (quorvel_fold(title) LIKE ?n ESCAPE '\' OR url LIKE ?n ESCAPE '\')" for each of `words` words, n
// counting from `first_param`.
std::string suggestion_word_filter(std::size_t words, int first_param);
// The history panel's filter over "urls u": title or address, and with `include_page_text` the stored text
// of the address's page.
std::string history_search_word_filter(std::size_t words, int first_param, bool include_page_text);

struct BookmarkSuggestion {
  std::string url;
  std::string title;
  friend bool operator==(const BookmarkSuggestion&, const BookmarkSuggestion&) = default;
};
struct HistorySuggestion {
  std::string url;
  std::string title;
  int64_t last_visit_ms = 0;
  friend bool operator==(const HistorySuggestion&, const HistorySuggestion&) = default;
};
struct Suggestions {
  std::vector<BookmarkSuggestion> bookmarks;
  std::vector<HistorySuggestion> history;
};

// The history candidates (the 5000 most recent and the 1000 most visited addresses), kept in memory between
// keystrokes with their titles folded once, so that a keystroke ranks at most 6000 rows without reading
// them; and the bookmark addresses likewise. One set per store, shared by two threads:
//  - the database thread watches its own connection and, after every job, moves the rows that job wrote:
//    a visit adds or moves one entry (the oldest or least visited one dropping out), an import chunk a few
//    thousand. Anything it cannot follow row by row (a deleted address, counters that went down, a commit
//    from another process, a bulk change) marks the set stale;
//  - the keystroke side ranks from it, reading it again first when it is stale or was never read.
class SuggestionCandidates {
 public:
  struct Row {
    std::string url;
    std::string title;
    std::string folded_title;
    std::string lower_url;  // ASCII letters lower-cased, as LIKE compares them
    int64_t visit_count = 0;
    int64_t typed_count = 0;
    int64_t last_visit_ms = 0;
  };

  SuggestionCandidates();
  ~SuggestionCandidates();

  // Writing side. `watch` starts following the writes of `conn` (it installs the connection's update
  // hook); `after_job` takes what the connection wrote since the last call into the set.
  void watch(Connection& conn);
  void after_job(Connection& conn);
  // A job that knows the values it left in the `urls` rows it wrote on `conn` hands them over after its
  // commit; the next `after_job` takes them instead of reading those rows back. Rows of a connection that
  // is not followed are ignored.
  struct WrittenUrl {
    int64_t id = 0;
    std::string url;
    std::string title;
    int64_t visit_count = 0;
    int64_t typed_count = 0;
    int64_t last_visit_ms = 0;
  };
  void take_written(Connection& conn, std::vector<WrittenUrl> rows);
  // Stops following `conn` (before it closes, or before this set goes while the connection stays).
  void unwatch(Connection& conn);
  void mark_stale();

  // Keystroke side: the history list for `words` (already folded) at `now_ms`, at most `limit` rows, read
  // through `conn` first when the set is stale.
  base::Result<std::vector<HistorySuggestion>> rank(Connection& conn, const std::vector<std::string>& words,
                                                    int64_t now_ms, std::size_t limit);
  // The bookmark list for `words`, at most `limit`, Favorites first, then the most recently modified. The
  // bookmarks are kept too (they change only by the user's edits, after which they are read again).
  base::Result<std::vector<BookmarkSuggestion>> bookmarks(Connection& conn, const std::vector<std::string>& words,
                                                          std::size_t limit);

  // For tests: the set would be read again at the next rank.
  bool stale() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Both lists for `query` with the clock at `now_ms`: bookmarks only when there is a word, Favorites first;
// history among the 5000 most recent and the 1000 most visited addresses with at least one visit, ranked
// by (typed × 5 + visits) ÷ (1 + whole days since the last visit), then by the newer visit. With
// `candidates` the history list is matched and ranked in memory (the same rules, without reading 6000
// rows at every keystroke).
base::Result<Suggestions> query_suggestions(Connection& conn, std::string_view query, int64_t now_ms,
                                            SuggestionCandidates* candidates = nullptr);

// The command bar's generation counter: bumped once for every query looked up, so a job can tell that a
// newer query has superseded it.
std::atomic<uint64_t>& command_bar_generation();

struct SuggestOutcome {
  // The query was superseded before its job ran; the database was not touched.
  bool stale = false;
  base::Result<Suggestions> lists;
};

// Stale when `generation` is no longer the counter's value; otherwise the lists (or the first error) with
// the clock read now.
SuggestOutcome suggest(Connection& conn, std::string_view query, uint64_t generation,
                       const std::atomic<uint64_t>& counter = command_bar_generation(),
                       SuggestionCandidates* candidates = nullptr);

using SuggestReply = std::move_only_function<void(ContextRef, SuggestOutcome)>;
// Queues `suggest` on the store's read connection (so that a keystroke never waits behind an import chunk
// or a history search) with the store's kept candidates, and posts its outcome to the main thread.
// Keystrokes are answered in the order they were queued.
void suggest_job(const ProfileStore& store, std::string query, uint64_t generation, SuggestReply then);

}  // namespace quorvel::store
