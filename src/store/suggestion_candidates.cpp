// The command bar's kept history candidates: two top lists (by recency and by popularity) over `urls`,
// followed row by row from the database thread's writes and read again only when that cannot be done.
#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"
#include "store/suggestions.h"

namespace quorvel::store {

namespace {

// More `urls` rows than this written by one job are not followed one by one: the set is read again.
constexpr std::size_t kMaxFollowedRows = 20'000;

using Row = SuggestionCandidates::Row;

int64_t popularity(const Row& r) { return r.typed_count * 5 + r.visit_count; }

// One bit for each byte the text holds: a bit of its own for every digit and lower-case letter, the other
// bytes sharing the remaining 28. Text that holds a word holds every bit of the word's mask.
uint64_t byte_mask(std::string_view text) {
  uint64_t mask = 0;
  for (unsigned char c : text) {
    const unsigned bit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'z' ? c - 'a' + 10 : 36 + c % 28;
    mask |= uint64_t{1} << bit;
  }
  return mask;
}

// Best first: the greater key, then the smaller id (the order in which SQLite walks the index).
struct Ranked {
  int64_t key;
  int64_t id;
  bool operator<(const Ranked& o) const { return key != o.key ? key > o.key : id < o.id; }
};

// One of the two top lists: at most `capacity` ids, best first.
struct TopList {
  std::size_t capacity;
  std::set<Ranked> order;
  std::unordered_map<int64_t, int64_t> key_of;

  bool contains(int64_t id) const { return key_of.contains(id); }
  void clear() {
    order.clear();
    key_of.clear();
  }
  void put(int64_t id, int64_t key) {
    order.insert({key, id});
    key_of[id] = key;
  }
  void remove(int64_t id) {
    auto it = key_of.find(id);
    if (it == key_of.end()) return;
    order.erase({it->second, id});
    key_of.erase(it);
  }
  // Offers a row that is not in the list: `entered` tells whether it made it, and the result is the id that
  // dropped out to make room for it, if any.
  std::optional<int64_t> offer(int64_t id, int64_t key, bool& entered) {
    entered = false;
    if (order.size() < capacity) {
      put(id, key);
      entered = true;
      return std::nullopt;
    }
    const Ranked worst = *order.rbegin();
    if (!(Ranked{key, id} < worst)) return std::nullopt;
    remove(worst.id);
    put(id, key);
    entered = true;
    return worst.id;
  }
};

// (typed_count * 5 + visit_count) / (1.0 + max(0, now - last_visit_ms) / 86400000), the age in whole days.
double frecency_rank(const Row& r, int64_t now_ms) {
  const int64_t age = now_ms - r.last_visit_ms;
  const int64_t days = age > 0 ? age / 86'400'000 : 0;
  return static_cast<double>(popularity(r)) / (1.0 + static_cast<double>(days));
}

Row make_row(std::string url, std::string title, int64_t visits, int64_t typed, int64_t last) {
  Row r;
  r.folded_title = fold_case(title);
  r.lower_url = base::ascii_lower(url);
  r.url = std::move(url);
  r.title = std::move(title);
  r.visit_count = visits;
  r.typed_count = typed;
  r.last_visit_ms = last;
  return r;
}

}  // namespace

struct SuggestionCandidates::State {
  mutable std::mutex mutex;
  // Guarded by `mutex`.
  bool filled = false;
  bool stale = true;
  std::unordered_map<int64_t, Row> rows;
  TopList recent{static_cast<std::size_t>(kRecentCandidates), {}, {}};
  TopList popular{static_cast<std::size_t>(kPopularCandidates), {}, {}};
  // While the keystroke side reads the set again, the rows the database thread wrote meanwhile (newest
  // values) and whether it gave up following.
  bool refilling = false;
  std::unordered_map<int64_t, std::optional<Row>> written_during_refill;
  bool stale_during_refill = false;

  // The bookmark addresses in suggestion order, read again after any change to the table.
  struct Bookmark {
    std::string url, title, folded_title, lower_url;
    uint64_t bytes = 0;  // `byte_mask` of the folded title and the address together
  };
  std::vector<Bookmark> bookmarks;
  bool bookmarks_stale = true;
  bool bookmarks_refilling = false;
  bool bookmarks_changed_during_refill = false;

  // Database thread only: what its connection wrote during the current job.
  sqlite3* watched = nullptr;
  std::unordered_set<int64_t> touched;
  // Values the job handed over for rows it wrote (`take_written`), by id.
  std::unordered_map<int64_t, WrittenUrl> written;
  bool deleted = false;
  bool bookmarks_touched = false;
  int64_t hook_calls = 0;
  int64_t last_total_changes = 0;
  int64_t last_hook_calls = 0;
  int64_t data_version = -1;

  void make_stale() {
    stale = true;
    if (refilling) stale_during_refill = true;
  }
  void make_bookmarks_stale() {
    bookmarks_stale = true;
    if (bookmarks_refilling) bookmarks_changed_during_refill = true;
  }

  // Takes the newest values of one row (nothing: it is gone) into the lists.
  void apply(int64_t id, std::optional<Row> row) {
    if (!row) {
      // A gone member leaves a gap only a fresh read can fill.
      if (rows.contains(id)) make_stale();
      return;
    }
    const int64_t last = row->last_visit_ms, pop = popularity(*row);
    auto existing = rows.find(id);
    if (existing != rows.end()) {
      if ((recent.contains(id) && last < recent.key_of[id]) || (popular.contains(id) && pop < popular.key_of[id])) {
        // Lower than before: a row outside the set might now rank above it.
        make_stale();
        return;
      }
    }
    bool kept = false;
    for (TopList* list : {&recent, &popular}) {
      const int64_t key = list == &recent ? last : pop;
      if (list->contains(id)) {
        list->remove(id);
        list->put(id, key);
        kept = true;
        continue;
      }
      bool entered = false;
      if (auto out = list->offer(id, key, entered)) {
        if (!recent.contains(*out) && !popular.contains(*out)) rows.erase(*out);
      }
      kept = kept || entered;
    }
    if (kept) {
      rows[id] = std::move(*row);
    } else {
      rows.erase(id);
    }
  }
};

SuggestionCandidates::SuggestionCandidates() : state_(std::make_unique<State>()) {}
SuggestionCandidates::~SuggestionCandidates() = default;

namespace {

void on_row_change(void* self, int op, const char* db, const char* table, sqlite3_int64 rowid) {
  auto* state = static_cast<SuggestionCandidates::State*>(self);
  ++state->hook_calls;
  if (std::string_view(db) != "main") return;
  if (std::string_view(table) == "bookmarks") state->bookmarks_touched = true;
  if (std::string_view(table) != "urls") return;
  if (op == SQLITE_DELETE) {
    state->deleted = true;
  } else if (state->touched.size() <= kMaxFollowedRows) {
    state->touched.insert(rowid);
  }
}

base::Result<int64_t> data_version(Connection& conn) {
  auto stmt = conn.cached("PRAGMA data_version");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  return *row ? (*stmt)->column_int64(0) : -1;
}

}  // namespace

void SuggestionCandidates::watch(Connection& conn) {
  State& s = *state_;
  s.watched = conn.raw();
  sqlite3_update_hook(conn.raw(), on_row_change, &s);
  s.last_total_changes = sqlite3_total_changes64(conn.raw());
  s.last_hook_calls = s.hook_calls;
  auto version = data_version(conn);
  s.data_version = version ? *version : -1;
}

void SuggestionCandidates::unwatch(Connection& conn) {
  if (state_->watched != conn.raw()) return;
  sqlite3_update_hook(conn.raw(), nullptr, nullptr);
  state_->watched = nullptr;
}

void SuggestionCandidates::mark_stale() {
  std::lock_guard lock(state_->mutex);
  state_->make_stale();
  state_->make_bookmarks_stale();
}

bool SuggestionCandidates::stale() const {
  std::lock_guard lock(state_->mutex);
  return state_->stale;
}

void SuggestionCandidates::take_written(Connection& conn, std::vector<WrittenUrl> rows) {
  State& s = *state_;
  if (s.watched != conn.raw()) return;
  for (WrittenUrl& row : rows) {
    const int64_t id = row.id;
    s.written.insert_or_assign(id, std::move(row));
  }
}

void SuggestionCandidates::after_job(Connection& conn) {
  State& s = *state_;
  // Handed-over values belong to the job that just ended, whatever happens below.
  std::unordered_map<int64_t, WrittenUrl> written;
  written.swap(s.written);
  if (s.watched != conn.raw()) return;
  const int64_t total = sqlite3_total_changes64(conn.raw());
  // Every changed row calls the hook at least once (cascades call it more often than they count). Fewer
  // calls than changes means a change the hook never saw, such as a whole table emptied at once.
  const bool unseen = total - s.last_total_changes > s.hook_calls - s.last_hook_calls;
  s.last_total_changes = total;
  s.last_hook_calls = s.hook_calls;
  auto version = data_version(conn);
  const bool other_connection = !version || *version != s.data_version;
  if (version) s.data_version = *version;
  std::unordered_set<int64_t> touched;
  touched.swap(s.touched);
  const bool deleted = std::exchange(s.deleted, false);
  if (std::exchange(s.bookmarks_touched, false) && !unseen && !other_connection) {
    std::lock_guard lock(s.mutex);
    s.make_bookmarks_stale();
  }

  if (unseen || other_connection || deleted || touched.size() > kMaxFollowedRows || conn.in_transaction()) {
    mark_stale();
    return;
  }
  if (touched.empty()) return;
  {
    // A set that is not kept (never read yet, or to be read again whole) takes nothing from the rows: an
    // import into a profile whose command bar has not been used reads none of them back. A refill that
    // begins after this reads the job's rows itself, since the job has committed.
    std::lock_guard lock(s.mutex);
    if ((!s.filled || s.stale) && !s.refilling) return;
  }

  // The rows as the job left them, read outside the lock.
  struct Raw {
    int64_t id;
    bool gone;
    std::string url, title;
    int64_t visits, typed, last;
  };
  std::vector<Raw> raw;
  raw.reserve(touched.size());
  auto stmt = conn.cached("SELECT url, title, visit_count, typed_count, last_visit_ms FROM urls WHERE id = ?1");
  // One read transaction for all of them: a statement on its own would take and drop the log's read lock
  // once per row.
  if (!stmt || !conn.exec("BEGIN")) {
    mark_stale();
    return;
  }
  for (int64_t id : touched) {
    if (auto known = written.find(id); known != written.end()) {
      WrittenUrl& w = known->second;
      raw.push_back({id, false, std::move(w.url), std::move(w.title), w.visit_count, w.typed_count, w.last_visit_ms});
      continue;
    }
    (*stmt)->reset();
    (*stmt)->bind(1, id);
    auto row = (*stmt)->step();
    if (!row) {
      (*stmt)->reset();
      (void)conn.exec("ROLLBACK");
      mark_stale();
      return;
    }
    if (!*row) {
      raw.push_back({id, true, {}, {}, 0, 0, 0});
      continue;
    }
    raw.push_back({id, false, (*stmt)->column_text(0), (*stmt)->column_text(1), (*stmt)->column_int64(2),
                   (*stmt)->column_int64(3), (*stmt)->column_int64(4)});
  }
  (*stmt)->reset();
  (void)conn.exec("COMMIT");

  // Only members and rows that would enter a list matter; most rows of an import of older history are
  // neither, and are not folded at all. (The lists only move up between here and the apply below, so a row
  // left out here would not have entered there either.)
  {
    std::lock_guard lock(s.mutex);
    if ((!s.filled || s.stale) && !s.refilling) return;
    auto would_enter = [](const TopList& list, int64_t id, int64_t key) {
      return list.order.size() < list.capacity || Ranked{key, id} < *list.order.rbegin();
    };
    std::erase_if(raw, [&](const Raw& r) {
      if (s.rows.contains(r.id) || s.refilling || r.gone) return false;
      return !would_enter(s.recent, r.id, r.last) && !would_enter(s.popular, r.id, r.typed * 5 + r.visits);
    });
  }
  std::vector<std::pair<int64_t, std::optional<Row>>> now;
  now.reserve(raw.size());
  for (Raw& r : raw) {
    if (r.gone) {
      now.emplace_back(r.id, std::nullopt);
    } else {
      now.emplace_back(r.id, make_row(std::move(r.url), std::move(r.title), r.visits, r.typed, r.last));
    }
  }
  // Rows are applied in id order so that a tie at the edge of a list is decided the same way every time.
  std::sort(now.begin(), now.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::lock_guard lock(s.mutex);
  if (s.refilling) {
    for (auto& [id, row] : now) s.written_during_refill[id] = std::move(row);
  }
  if (!s.filled || s.stale) return;
  for (auto& [id, row] : now) {
    if (s.refilling) {
      s.apply(id, row);  // the copy above keeps the values for the fresh set
    } else {
      s.apply(id, std::move(row));
    }
  }
}

namespace {

struct ReadRow {
  int64_t id;
  Row row;
};

base::Result<std::vector<ReadRow>> read_top(Connection& conn, const std::string& sql) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<ReadRow> out;
  for (;;) {
    auto next = (*stmt)->step();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    out.push_back({(*stmt)->column_int64(0),
                   make_row((*stmt)->column_text(1), (*stmt)->column_text(2), (*stmt)->column_int64(3),
                            (*stmt)->column_int64(4), (*stmt)->column_int64(5))});
  }
  return out;
}

// Both top lists from one snapshot of the file. The popularity expression must stay textually identical to
// the urls_frecency index.
base::Result<std::pair<std::vector<ReadRow>, std::vector<ReadRow>>> read_both(Connection& conn) {
  const bool own_transaction = !conn.in_transaction();
  if (own_transaction) {
    if (auto begun = conn.exec("BEGIN"); !begun) return std::unexpected(begun.error());
  }
  const std::string columns = "SELECT id, url, title, visit_count, typed_count, last_visit_ms FROM urls ";
  auto recent = read_top(conn, columns + "ORDER BY last_visit_ms DESC LIMIT " + std::to_string(kRecentCandidates));
  auto popular = recent ? read_top(conn, columns + "ORDER BY typed_count * 5 + visit_count DESC LIMIT " +
                                             std::to_string(kPopularCandidates))
                        : base::Result<std::vector<ReadRow>>(std::unexpected(recent.error()));
  if (own_transaction) (void)conn.exec("COMMIT");
  if (!recent) return std::unexpected(recent.error());
  if (!popular) return std::unexpected(popular.error());
  return std::pair{std::move(*recent), std::move(*popular)};
}

std::vector<HistorySuggestion> rank_rows(const std::unordered_map<int64_t, Row>& rows,
                                         const std::vector<std::string>& words, int64_t now_ms, std::size_t limit) {
  struct Hit {
    const Row* row;
    double rank;
  };
  std::vector<Hit> hits;
  for (const auto& [id, row] : rows) {
    if (row.visit_count <= 0) continue;
    bool all = true;
    for (const auto& w : words) {
      if (row.folded_title.find(w) == std::string::npos && row.lower_url.find(w) == std::string::npos) {
        all = false;
        break;
      }
    }
    if (all) hits.push_back({&row, frecency_rank(row, now_ms)});
  }
  const std::size_t n = std::min(hits.size(), limit);
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(n), hits.end(),
                    [](const Hit& a, const Hit& b) {
                      if (a.rank != b.rank) return a.rank > b.rank;
                      if (a.row->last_visit_ms != b.row->last_visit_ms) return a.row->last_visit_ms > b.row->last_visit_ms;
                      return a.row->url < b.row->url;
                    });
  std::vector<HistorySuggestion> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back({hits[i].row->url, hits[i].row->title, hits[i].row->last_visit_ms});
  return out;
}

}  // namespace

base::Result<std::vector<HistorySuggestion>> SuggestionCandidates::rank(Connection& conn,
                                                                        const std::vector<std::string>& words,
                                                                        int64_t now_ms, std::size_t limit) {
  State& s = *state_;
  // A delete that lands while the set is read again sends it round once more; twice is enough in practice,
  // and a set that is still stale afterwards is read again at the next keystroke.
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      std::lock_guard lock(s.mutex);
      if (s.filled && !s.stale) return rank_rows(s.rows, words, now_ms, limit);
      s.refilling = true;
      s.written_during_refill.clear();
      s.stale_during_refill = false;
    }
    auto read = read_both(conn);
    std::lock_guard lock(s.mutex);
    s.refilling = false;
    if (!read) {
      s.written_during_refill.clear();
      return std::unexpected(read.error());
    }
    s.rows.clear();
    s.recent.clear();
    s.popular.clear();
    for (auto& r : read->first) {
      s.recent.put(r.id, r.row.last_visit_ms);
      s.rows.emplace(r.id, r.row);
    }
    for (auto& r : read->second) {
      s.popular.put(r.id, popularity(r.row));
      s.rows.emplace(r.id, std::move(r.row));
    }
    s.filled = true;
    s.stale = s.stale_during_refill;
    // The snapshot may predate writes the database thread made meanwhile; their newest values win.
    auto written = std::move(s.written_during_refill);
    s.written_during_refill.clear();
    std::vector<std::pair<int64_t, std::optional<Row>>> ordered(written.begin(), written.end());
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [id, row] : ordered) {
      if (s.stale) break;
      // A row the snapshot already holds with these values is left as it is.
      s.apply(id, std::move(row));
    }
    if (!s.stale) return rank_rows(s.rows, words, now_ms, limit);
  }
  std::lock_guard lock(s.mutex);
  return rank_rows(s.rows, words, now_ms, limit);
}

namespace {

std::vector<BookmarkSuggestion> match_bookmarks(const std::vector<SuggestionCandidates::State::Bookmark>& bookmarks,
                                                const std::vector<std::string>& words, std::size_t limit) {
  std::vector<BookmarkSuggestion> out;
  uint64_t needed = 0;
  for (const auto& w : words) needed |= byte_mask(w);
  for (const auto& b : bookmarks) {
    if (out.size() >= limit) break;
    // A bookmark that lacks a byte of some word holds none of them: most of a large list that does not
    // match is passed over without a search.
    if ((needed & ~b.bytes) != 0) continue;
    bool all = true;
    for (const auto& w : words) {
      if (b.folded_title.find(w) == std::string::npos && b.lower_url.find(w) == std::string::npos) {
        all = false;
        break;
      }
    }
    if (all) out.push_back({b.url, b.title});
  }
  return out;
}

}  // namespace

base::Result<std::vector<BookmarkSuggestion>> SuggestionCandidates::bookmarks(Connection& conn,
                                                                              const std::vector<std::string>& words,
                                                                              std::size_t limit) {
  State& s = *state_;
  auto match = [&]() { return match_bookmarks(s.bookmarks, words, limit); };
  {
    std::lock_guard lock(s.mutex);
    if (!s.bookmarks_stale) return match();
    s.bookmarks_refilling = true;
    s.bookmarks_changed_during_refill = false;
  }
  std::vector<State::Bookmark> read;
  base::Status status = [&]() -> base::Status {
    auto stmt = conn.cached(
        "SELECT url, title FROM bookmarks WHERE kind = 'url' "
        "ORDER BY (parent_guid = 'favorites') DESC, modified_ms DESC, id");
    if (!stmt) return std::unexpected(stmt.error());
    for (;;) {
      auto row = (*stmt)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return {};
      State::Bookmark b;
      b.url = (*stmt)->column_text(0);
      b.title = (*stmt)->column_text(1);
      b.folded_title = fold_case(b.title);
      b.lower_url = base::ascii_lower(b.url);
      b.bytes = byte_mask(b.folded_title) | byte_mask(b.lower_url);
      read.push_back(std::move(b));
    }
  }();
  std::lock_guard lock(s.mutex);
  s.bookmarks_refilling = false;
  if (!status) return std::unexpected(status.error());
  s.bookmarks = std::move(read);
  // An edit that landed while the table was read sends it round again at the next keystroke.
  s.bookmarks_stale = s.bookmarks_changed_during_refill;
  return match();
}

}  // namespace quorvel::store
