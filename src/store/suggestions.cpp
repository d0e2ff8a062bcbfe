/*
 * Turns the text typed in the command bar into bookmark and history suggestions, and supplies the
 * text folding that both the SQL and the in-memory matching rely on. A query is split at white
 * space and each word is folded, then the words are either matched against the kept candidates or
 * bound as LIKE patterns in SQL that folds titles through quorvel_fold. That function must be
 * registered on a connection before a filter built here can be prepared on it. Requests carry a
 * generation number that is compared with one process-wide counter, so an overtaken request ends
 * without running a query.
 */
#include "store/suggestions.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "base/strings.h"
#include "store/stored_values.h"

namespace quorvel::store {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// One case map per thread: a UCaseMap may be used by one thread at a time.
const UCaseMap* thread_case_map() {
  // Opened at the thread's first call and closed when the thread ends. A failed open is kept as
  // null, so later non-ASCII folds on that thread fail too.
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) m = nullptr;
    return std::unique_ptr<UCaseMap, CaseMapCloser>(m);
  }();
  return map.get();
}

// Composes `text` (NFC) in place when it is not composed already, so that an accent typed as a combining
// mark finds the same accent stored as one character, and the other way round.
bool compose_in_place(std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return false;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  // Text that is composed already counts as success and stays untouched; a check that itself
  // failed gives false.
  if (nfc->isNormalizedUTF8(piece, status) || U_FAILURE(status)) return U_SUCCESS(status);
  std::string composed;
  icu::StringByteSink<std::string> sink(&composed, static_cast<int32_t>(text.size()));
  // The result goes to a separate string because `piece` still points into `text`.
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return false;
  text = std::move(composed);
  return true;
}

// Folds into `out` and composes the result; false when ICU could not (then `out` is unspecified).
bool fold_into(std::string_view text, std::string& out) {
  const UCaseMap* map = thread_case_map();
  // ICU takes int32_t lengths: with threefold growth at most, a quarter of INT32_MAX leaves room
  // for the folded text.
  if (!map || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) return false;
  // Folding grows UTF-8 text by at most a factor of three; one retry covers a first guess that was short.
  out.resize(text.size() + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8FoldCase(map, out.data(), static_cast<int32_t>(out.size()), text.data(),
                                      static_cast<int32_t>(text.size()), &status);
    // On overflow ICU returns the full length it needs. For 100 bytes of input the buffer holds
    // 116; if the fold takes 130, the second pass gets exactly 130. The missing room for a
    // terminator is then only a warning, which U_FAILURE does not count.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<std::size_t>(n));
    return compose_in_place(out);
  }
  return false;
}

void sql_fold(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  // The text call must come before the byte count: it may convert the value, and the count then
  // describes the converted form.
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int bytes = sqlite3_value_bytes(argv[0]);
  std::string_view text(p ? p : "", p ? static_cast<std::size_t>(bytes) : 0);
  // ASCII goes back as it came, capitals included, because SQLite's LIKE ignores ASCII case by
  // default. A comparison with = would still see the capitals.
  if (is_ascii(text)) {
    sqlite3_result_value(ctx, argv[0]);
    return;
  }
  thread_local std::string buffer;
  if (!fold_into(text, buffer)) {
    sqlite3_result_error(ctx, "case folding failed", -1);
    return;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, which it must, since the next call on this
  // thread overwrites `buffer`.
  sqlite3_result_text64(ctx, buffer.data(), buffer.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Splits at runs of Unicode white space; an ill-formed byte counts as part of a word.
std::vector<std::string_view> split_words(std::string_view text, std::size_t max_words) {
  // The views point into `text` and are valid only as long as the caller's string is.
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    int32_t at = i;
    UChar32 c;
    // Moves `i` past one whole character, while `at` keeps the place where it began; an ill-formed
    // sequence gives a negative `c`.
    U8_NEXT(bytes, i, length, c);
    const bool space = c >= 0 && is_unicode_white_space(static_cast<char32_t>(c));
    if (space) {
      if (start != std::string_view::npos) {
        // For " ab c", `start` is 1 and the space is at 3, so the word is substr(1, 2).
        words.push_back(text.substr(start, static_cast<std::size_t>(at) - start));
        start = std::string_view::npos;
        if (words.size() == max_words) return words;
      }
    } else if (start == std::string_view::npos) {
      start = static_cast<std::size_t>(at);
    }
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (start != std::string_view::npos && words.size() < max_words) words.push_back(text.substr(start));
  return words;
}

}  // namespace

std::string fold_case(std::string_view text) {
  if (is_ascii(text)) {
    return base::ascii_lower(text);
  }
  std::string out;
  // A failed fold returns the text unchanged, where quorvel_fold raises an SQL error instead.
  if (!fold_into(text, out)) return std::string(text);
  return out;
}

base::Status register_search_functions(Connection& conn) {
  int rc = sqlite3_create_function_v2(conn.raw(), "quorvel_fold", 1,
                                      SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr, sql_fold,
                                      nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(conn.raw(), rc).wrapped("registering quorvel_fold"));
  return {};
}

// Words keep their typed order and repeats; those past kMaxSearchWords are dropped. A blank query
// gives an empty list, which filters nothing out of the history.
std::vector<std::string> search_words(std::string_view query) {
  std::vector<std::string> out;
  for (std::string_view w : split_words(query, kMaxSearchWords)) out.push_back(fold_case(w));
  return out;
}

std::vector<std::string> search_word_patterns(std::string_view query) {
  std::vector<std::string> out;
  for (const std::string& w : search_words(query)) out.push_back(like_contains_pattern(w));
  return out;
}

std::vector<std::string> bookmark_word_patterns(std::string_view query) { return search_word_patterns(query); }

// Each word must occur in the title or the address. The text begins with AND, so it has to follow
// an existing condition. Two words with `first_param` 3 use ?3 and ?4, each number twice, so a
// pattern is bound once.
std::string suggestion_word_filter(std::size_t words, int first_param) {
  std::string out;
  for (std::size_t i = 0; i < words; ++i) {
    const std::string n = std::to_string(first_param + static_cast<int>(i));
    out += " AND (quorvel_fold(title) LIKE ?" + n + " ESCAPE '\\' OR url LIKE ?" + n + " ESCAPE '\\')";
  }
  return out;
}

// Numbered like `suggestion_word_filter`, but the enclosing statement must name the `urls` table
// `u`. Different words may match in different places, one in the title and another in the page
// text.
std::string history_search_word_filter(std::size_t words, int first_param, bool include_page_text) {
  std::string out;
  for (std::size_t i = 0; i < words; ++i) {
    const std::string n = std::to_string(first_param + static_cast<int>(i));
    out += " AND (quorvel_fold(u.title) LIKE ?" + n + " ESCAPE '\\' OR u.url LIKE ?" + n + " ESCAPE '\\'";
    if (include_page_text) {
      // Not correlated: the page texts are scanned once per word instead of probed once per address.
      out += " OR u.id IN (SELECT pc.url_id FROM page_content pc WHERE quorvel_fold(pc.text) LIKE ?" + n +
             " ESCAPE '\\')";
    }
    out += ")";
  }
  return out;
}

namespace {

// The popularity expression must stay textually identical to the urls_frecency index.
std::string candidate_ids_sql() {
  // Each ordered, limited SELECT is wrapped in a subquery because SQLite does not accept ORDER BY
  // or LIMIT on a single arm of a UNION. UNION also drops an id that is in both lists.
  return "SELECT id FROM (SELECT id FROM urls ORDER BY last_visit_ms DESC LIMIT " + std::to_string(kRecentCandidates) +
         ") UNION SELECT id FROM (SELECT id FROM urls ORDER BY typed_count * 5 + visit_count DESC LIMIT " +
         std::to_string(kPopularCandidates) + ")";
}

}  // namespace

// A blank query gives no bookmarks but still gives history. An error in either half discards the
// whole result.
base::Result<Suggestions> query_suggestions(Connection& conn, std::string_view query, int64_t now_ms,
                                            SuggestionCandidates* candidates) {
  Suggestions out;
  const std::vector<std::string> patterns = search_word_patterns(query);
  if (!patterns.empty() && candidates) {
    auto kept = candidates->bookmarks(conn, search_words(query), kMaxBookmarkSuggestions);
    if (!kept) return std::unexpected(kept.error());
    out.bookmarks = std::move(*kept);
  } else if (!patterns.empty()) {
    const std::vector<std::string> bookmark_patterns = bookmark_word_patterns(query);
    // One cached statement per number of words (at most 8).
    std::string sql = "SELECT url, title FROM bookmarks WHERE kind = 'url'" +
                      suggestion_word_filter(bookmark_patterns.size(), 1) +
                      " ORDER BY (parent_guid = 'favorites') DESC, modified_ms DESC, id LIMIT " +
                      std::to_string(kMaxBookmarkSuggestions);
    auto stmt = conn.cached(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (std::size_t i = 0; i < bookmark_patterns.size(); ++i) (*stmt)->bind(static_cast<int>(i + 1), bookmark_patterns[i]);
    for (;;) {
      auto row = (*stmt)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      out.bookmarks.push_back({(*stmt)->column_text(0), (*stmt)->column_text(1)});
    }
  }

  if (candidates) {
    auto ranked = candidates->rank(conn, search_words(query), now_ms, kMaxHistorySuggestions);
    if (!ranked) return std::unexpected(ranked.error());
    out.history = std::move(*ranked);
    return out;
  }

  // ?1 is the time, ?2 the limit, and the words start at ?3, which the binds below must match. The
  // age is an integer division into whole days: 2 typed and 4 plain visits score 14, and a last
  // visit 36 hours ago counts as 1 day, giving 14 / 2.0 = 7. A visit dated in the future counts as
  // age 0.
  const std::string sql =
      "SELECT url, title, last_visit_ms FROM urls WHERE id IN (" + candidate_ids_sql() + ") AND visit_count > 0" +
      suggestion_word_filter(patterns.size(), 3) +
      " ORDER BY (typed_count * 5 + visit_count) / (1.0 + max(0, ?1 - last_visit_ms) / 86400000) DESC, "
      "last_visit_ms DESC LIMIT ?2";
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, now_ms).bind(2, kMaxHistorySuggestions);
  for (std::size_t i = 0; i < patterns.size(); ++i) (*stmt)->bind(static_cast<int>(i + 3), patterns[i]);
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.history.push_back({(*stmt)->column_text(0), (*stmt)->column_text(1), (*stmt)->column_int64(2)});
  }
  return out;
}

std::atomic<uint64_t>& command_bar_generation() {
  static std::atomic<uint64_t> counter{0};
  return counter;
}

// The generation is checked once, at the start; a query already under way runs to its end even if
// the counter moves. The flag tells a skipped request from one that found nothing.
SuggestOutcome suggest(Connection& conn, std::string_view query, uint64_t generation,
                       const std::atomic<uint64_t>& counter, SuggestionCandidates* candidates) {
  if (generation != counter.load()) return SuggestOutcome{true, Suggestions{}};
  return SuggestOutcome{false, query_suggestions(conn, query, stored_now_ms(), candidates)};
}

void suggest_job(const ProfileStore& store, std::string query, uint64_t generation, SuggestReply then) {
  // The job holds its own handles and query text, so it does not touch `store` when it runs. Null
  // `candidates` selects the SQL path.
  submit_db_read(store, [poster = store.poster, candidates = store.candidates, query = std::move(query), generation,
                         then = std::move(then)](Connection& c) mutable {
    auto outcome = suggest(c, query, generation, command_bar_generation(), candidates.get());
    // Without a poster the outcome is dropped and `then` is not called. With one, skipped requests
    // are reported too.
    if (!poster) return;
    poster->post([outcome = std::move(outcome), then = std::move(then)](ContextRef ctx) mutable {
      then(ctx, std::move(outcome));
    });
  });
}

}  // namespace quorvel::store
