// Matching what the user typed against stored titles and addresses: the search words of a query, the LIKE
// filters built from them, and the command bar's suggestion query (up to 4 bookmarks and 6 history
// addresses ranked by frecency).
//
// Words and stored titles are compared after the same Unicode case folding on both sides: the words are
// folded here, and the stored text inside the statement by the SQL function "quorvel_fold" that every
// profile connection registers. (SQLite's own LIKE folds ASCII letters only, so "österreich" would never
// find "Österreich".)
#pragma once

#include <atomic>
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

// Full Unicode case folding (ICU's default folding) of UTF-8 text. Ill-formed bytes are kept as they are.
std::string fold_case(std::string_view text);

// Registers "quorvel_fold(text)" on the connection: the case fold of its argument, for matching with LIKE.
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

// The history candidates (the 5000 most recent and the 1000 most visited addresses with a visit) kept in
// memory between keystrokes, with their titles folded once. They are read again whenever the connection
// has written anything since, or another connection has committed to the file. Used only on the database
// thread of one connection: the command bar holds one per store and passes it with every query.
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
  // The candidates as of now, read again when stale.
  base::Result<const std::vector<Row>*> current(Connection& conn);

 private:
  sqlite3* owner_ = nullptr;
  int64_t total_changes_ = -1;
  int64_t data_version_ = -1;
  std::vector<Row> rows_;
};

// Both lists for `query` with the clock at `now_ms`: bookmarks only when there is a word, Favorites first;
// history among the 5000 most recent and the 1000 most visited addresses with at least one visit, ranked
// by (typed × 5 + visits) ÷ (1 + whole days since the last visit), then by the newer visit. With
// `candidates` the history list is matched and ranked in memory (the same rules, without re-reading 6000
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
// Queues `suggest` and posts its outcome to the main thread. `candidates`, when given, must belong to this
// store alone.
void suggest_job(const ProfileStore& store, std::string query, uint64_t generation, SuggestReply then,
                 std::shared_ptr<SuggestionCandidates> candidates = nullptr);

}  // namespace quorvel::store
