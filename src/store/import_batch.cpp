#include "store/import_batch.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "base/random.h"
#include "store/bookmarks.h"
#include "store/stored_values.h"
#include "store/suggestions.h"
#include "url/url.h"

namespace quorvel::store {

namespace {

// Rows of the browser's own making carry 'plonix'; a batch under that name would take them all out.
base::Status check_batch_id(const std::string& batch_id) {
  if (batch_id.empty() || batch_id == "plonix") return base::fail("invalid import batch id \"" + batch_id + "\"");
  return {};
}

}  // namespace

namespace {

// One address of a history chunk, with what the chunk's rows do to it.
struct ChunkAddress {
  std::string url;
  std::string host;
  std::string title;  // the first non-empty title among its rows ("" when none has one)
  std::optional<int64_t> id;
  bool stored = false;              // in the table before this chunk, with these values:
  std::string stored_title;
  int64_t stored_visits = 0;
  int64_t stored_typed = 0;
  int64_t stored_last_visit_ms = 0;
  // Visits the chunk adds to it.
  int64_t added = 0;
  int64_t typed = 0;
  int64_t newest = 0;
};

// Binds texts that stay in place until the statement's next reset, without the copy `bind` makes: a chunk
// binds some ten thousand texts, and each copy is an allocation and a release.
base::Status bind_in_place(Statement& stmt, std::initializer_list<std::pair<int, std::string_view>> texts) {
  for (const auto& [index, text] : texts) {
    const int rc = sqlite3_bind_text64(stmt.raw(), index, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC,
                                       SQLITE_UTF8);
    if (rc != SQLITE_OK) return base::fail(sqlite3_errstr(rc));
  }
  return {};
}

// Resets the chunk's statements when it ends, so that none keeps pointing at texts of the chunk.
struct ResetWhenDone {
  std::vector<Statement*> statements;
  ~ResetWhenDone() {
    for (Statement* s : statements) s->reset();
  }
};

struct ChunkRow {
  uint32_t address;
  int64_t visited_ms;
  bool typed;
  bool repeat = false;  // the same address and time as an earlier row of the chunk
};

}  // namespace

// Every row's effect is the one of the row-by-row upsert, visit and counter statements, taken together per
// address: an address is written once per chunk (inserted with its final counters, or updated once)
// instead of twice per visit. The rows are prepared before the write lock is taken.
base::Result<ImportCounts> import_visits(Connection& conn, const std::string& batch_id,
                                         const std::vector<ImportedVisit>& visits,
                                         const HistoryUrlNormalizer& normalize,
                                         SuggestionCandidates* candidates) {
  if (auto ok = check_batch_id(batch_id); !ok) return std::unexpected(ok.error());
  if (visits.size() > kMaxImportVisitsPerCall) {
    return base::fail("at most " + std::to_string(kMaxImportVisitsPerCall) + " visits per call");
  }
  // Never grown past its reserve, so that `address_of` can name the stored forms in place.
  std::vector<ChunkAddress> addresses;
  addresses.reserve(visits.size());
  std::unordered_map<std::string_view, uint32_t> address_of;
  address_of.reserve(visits.size());
  // The same address as read comes back for every visit of it: each is normalised once.
  constexpr uint32_t kNotRecorded = UINT32_MAX;
  std::unordered_map<std::string_view, uint32_t> address_of_read;
  address_of_read.reserve(visits.size());
  std::vector<ChunkRow> rows;
  rows.reserve(visits.size());
  for (const ImportedVisit& v : visits) {
    if (v.visited_ms <= 0) continue;
    auto [read, first] = address_of_read.try_emplace(v.url, kNotRecorded);
    if (first) {
      auto address = normalize ? normalize(v.url) : std::nullopt;
      if (!address) continue;
      auto at = address_of.find(address->url);
      if (at == address_of.end()) {
        addresses.push_back({});
        addresses.back().url = std::move(address->url);
        addresses.back().host = std::move(address->host);
        at = address_of.emplace(addresses.back().url, static_cast<uint32_t>(addresses.size() - 1)).first;
      }
      read->second = at->second;
    }
    if (read->second == kNotRecorded) continue;
    ChunkAddress& a = addresses[read->second];
    if (a.title.empty()) a.title = join_words(v.title);
    rows.push_back({read->second, v.visited_ms, v.transition == "typed"});
  }
  // A new address gets all of the chunk's visits but repeats of an address and time (the first of those
  // rows is the one kept): in order of address and time, a repeat follows the row it repeats.
  {
    std::vector<uint32_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) {
      return rows[x].address != rows[y].address ? rows[x].address < rows[y].address
                                                : rows[x].visited_ms < rows[y].visited_ms;
    });
    for (std::size_t k = 0; k < order.size(); ++k) {
      ChunkRow& r = rows[order[k]];
      if (k > 0 && rows[order[k - 1]].address == r.address && rows[order[k - 1]].visited_ms == r.visited_ms) {
        r.repeat = true;
        continue;
      }
      ChunkAddress& a = addresses[r.address];
      ++a.added;
      a.typed += r.typed ? 1 : 0;
      a.newest = std::max(a.newest, r.visited_ms);
    }
  }

  ResetWhenDone done;
  auto written = with_transaction(conn, [&]() -> base::Result<ImportCounts> {
    // A new address is inserted with its final counters, in the order the rows first name them; one that is
    // stored already refuses the insert and is read instead (an import into a new profile reads none).
    auto insert = conn.cached(
        "INSERT INTO urls (url, host, title, visit_count, typed_count, last_visit_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT (url) DO NOTHING");
    if (!insert) return std::unexpected(insert.error());
    done.statements.push_back(&**insert);
    auto find = conn.cached("SELECT id, title, visit_count, typed_count, last_visit_ms FROM urls WHERE url = ?1");
    if (!find) return std::unexpected(find.error());
    done.statements.push_back(&**find);
    for (ChunkAddress& a : addresses) {
      (*insert)->reset();
      if (auto ok = bind_in_place(**insert, {{1, a.url}, {2, a.host}, {3, a.title}}); !ok) {
        return std::unexpected(ok.error());
      }
      (*insert)->bind(4, a.added).bind(5, a.typed).bind(6, a.newest);
      if (auto ran = (*insert)->run(); !ran) return std::unexpected(ran.error());
      if (conn.changes() > 0) {
        a.id = conn.last_insert_rowid();
        continue;
      }
      (*find)->reset();
      if (auto ok = bind_in_place(**find, {{1, a.url}}); !ok) return std::unexpected(ok.error());
      auto row = (*find)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return base::fail("an address refused as stored was not found");
      a.stored = true;
      a.id = (*find)->column_int64(0);
      a.stored_title = (*find)->column_text(1);
      a.stored_visits = (*find)->column_int64(2);
      a.stored_typed = (*find)->column_int64(3);
      a.stored_last_visit_ms = (*find)->column_int64(4);
      // Its counts are those of the visits not stored yet, known once they are written.
      a.added = a.typed = a.newest = 0;
    }

    auto visit = conn.cached(
        "INSERT OR IGNORE INTO visits (url_id, visited_ms, transition, source) VALUES (?1, ?2, ?3, ?4)");
    if (!visit) return std::unexpected(visit.error());
    done.statements.push_back(&**visit);
    ImportCounts counts;
    for (const ChunkRow& r : rows) {
      if (r.repeat) {
        ++counts.skipped_duplicates;
        continue;
      }
      ChunkAddress& a = addresses[r.address];
      (*visit)->reset();
      (*visit)->bind(1, *a.id).bind(2, r.visited_ms);
      if (auto ok = bind_in_place(**visit, {{3, r.typed ? "typed" : "link"}, {4, batch_id}}); !ok) {
        return std::unexpected(ok.error());
      }
      if (auto ran = (*visit)->run(); !ran) return std::unexpected(ran.error());
      if (conn.changes() == 0) {
        // The address and time are stored already, by the browser itself or by an earlier import.
        ++counts.skipped_duplicates;
        continue;
      }
      ++counts.history_added;
      if (a.stored) {
        ++a.added;
        a.typed += r.typed ? 1 : 0;
        a.newest = std::max(a.newest, r.visited_ms);
      }
    }

    // An address stored before gets its new visits counted, and a title when it had none, in one update.
    // Its last visit time is written only when it moves: readers give the newest visits first, and an
    // unchanged value would still be taken out of its index and put back.
    auto update = conn.cached(
        "UPDATE urls SET visit_count = visit_count + ?2, typed_count = typed_count + ?3, "
        "title = CASE WHEN title = '' THEN ?4 ELSE title END WHERE id = ?1");
    if (!update) return std::unexpected(update.error());
    auto update_newer = conn.cached(
        "UPDATE urls SET visit_count = visit_count + ?2, typed_count = typed_count + ?3, "
        "title = CASE WHEN title = '' THEN ?4 ELSE title END, last_visit_ms = ?5 WHERE id = ?1");
    if (!update_newer) return std::unexpected(update_newer.error());
    done.statements.push_back(&**update);
    done.statements.push_back(&**update_newer);
    for (const ChunkAddress& a : addresses) {
      if (!a.stored || (a.added == 0 && (!a.stored_title.empty() || a.title.empty()))) continue;
      const bool newer = a.newest > a.stored_last_visit_ms;
      Statement& stmt = newer ? **update_newer : **update;
      stmt.reset();
      stmt.bind(1, *a.id).bind(2, a.added).bind(3, a.typed);
      if (auto ok = bind_in_place(stmt, {{4, a.title}}); !ok) return std::unexpected(ok.error());
      if (newer) stmt.bind(5, a.newest);
      if (auto ran = stmt.run(); !ran) return std::unexpected(ran.error());
    }
    return counts;
  });
  if (!written || !candidates) return written;
  // The values each written address now holds: inserted with its final counters, or updated once.
  std::vector<SuggestionCandidates::WrittenUrl> values;
  values.reserve(addresses.size());
  for (ChunkAddress& a : addresses) {
    if (!a.stored) {
      values.push_back({*a.id, std::move(a.url), std::move(a.title), a.added, a.typed, a.newest});
    } else if (a.added > 0 || (a.stored_title.empty() && !a.title.empty())) {
      values.push_back({*a.id, std::move(a.url), a.stored_title.empty() ? std::move(a.title) : std::move(a.stored_title),
                      a.stored_visits + a.added, a.stored_typed + a.typed,
                      std::max(a.stored_last_visit_ms, a.newest)});
    }
  }
  candidates->take_written(conn, std::move(values));
  return written;
}

std::optional<std::string> bookmark_match_key(std::string_view address) {
  auto normalized = normalize_stored_url(address);
  if (!normalized) return std::nullopt;
  std::string key = *normalized;
  auto parsed = url::Url::parse(key);
  if (!parsed) return std::nullopt;
  if (parsed->fragment()) {
    // The fragment is the last component of the serialisation.
    key.resize(key.size() - parsed->fragment()->size() - 1);
  }
  if (key.empty() || key.size() > kMaxStoredUrlBytes) return std::nullopt;
  return key;
}

uint64_t count_imported_urls(const std::vector<ImportedBookmark>& nodes) {
  uint64_t total = 0;
  std::vector<const std::vector<ImportedBookmark>*> pending{&nodes};
  while (!pending.empty()) {
    const auto* list = pending.back();
    pending.pop_back();
    for (const auto& node : *list) {
      if (node.url) {
        ++total;
      } else if (!node.children.empty()) {
        pending.push_back(&node.children);
      }
    }
  }
  return total;
}

namespace {

void add_capped(uint32_t& counter, uint64_t n) {
  uint64_t sum = static_cast<uint64_t>(counter) + n;
  counter = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

std::vector<ImportedBookmark> filter_imported_bookmarks(const std::vector<ImportedBookmark>& nodes, uint32_t depth,
                                                        std::unordered_set<std::string>& keys, ImportCounts& counts) {
  std::vector<ImportedBookmark> kept;
  for (const ImportedBookmark& node : nodes) {
    if (!node.url) {
      if (depth > kMaxImportFolderDepth) {
        add_capped(counts.skipped_over_limit, count_imported_urls(node.children));
        continue;
      }
      auto children = filter_imported_bookmarks(node.children, depth + 1, keys, counts);
      if (children.empty()) continue;
      ImportedBookmark folder;
      folder.title = join_words(node.title);
      if (folder.title.empty()) folder.title = "Untitled folder";
      folder.added_ms = node.added_ms;
      folder.children = std::move(children);
      kept.push_back(std::move(folder));
      continue;
    }
    auto normalized = normalize_stored_url(*node.url);
    if (!normalized) continue;
    auto key = bookmark_match_key(*node.url);
    if (!key) continue;
    if (!keys.insert(*key).second) {
      ++counts.skipped_duplicates;
      continue;
    }
    ImportedBookmark bookmark;
    bookmark.title = join_words(node.title);
    bookmark.url = std::move(*normalized);
    bookmark.added_ms = node.added_ms;
    kept.push_back(std::move(bookmark));
  }
  return kept;
}

struct MergeContext {
  Connection& conn;
  const std::string& batch_id;
  int64_t now;
  int64_t remaining;
  ImportCounts& counts;
};

base::Result<std::string> insert_imported_bookmark(MergeContext& ctx, const std::string& parent, int64_t position,
                                                   const std::string& title, const std::optional<std::string>& url,
                                                   int64_t added_ms) {
  std::array<uint8_t, 8> bytes{};
  if (auto ok = base::fill_random(bytes); !ok) return std::unexpected(ok.error().wrapped("no randomness for a bookmark ID"));
  const std::string guid = base::hex_encode(bytes);
  auto stmt = ctx.conn.cached(
      "INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms, source) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, guid).bind(2, parent).bind(3, url ? "url" : "folder").bind(4, title).bind(5, url)
      .bind(6, position).bind(7, added_ms > 0 ? added_ms : ctx.now).bind(8, ctx.now).bind(9, ctx.batch_id);
  if (auto ran = (*stmt)->run(); !ran) return std::unexpected(ran.error());
  --ctx.remaining;
  return guid;
}

base::Status insert_imported_children(MergeContext& ctx, const std::string& parent,
                                      const std::vector<ImportedBookmark>& nodes) {
  int64_t position = 0;
  for (const ImportedBookmark& node : nodes) {
    const bool folder = !node.url;
    if (ctx.remaining < (folder ? 2 : 1)) {
      add_capped(ctx.counts.skipped_over_limit, folder ? count_imported_urls(node.children) : 1);
      continue;
    }
    auto guid = insert_imported_bookmark(ctx, parent, position, node.title, node.url, node.added_ms);
    if (!guid) return std::unexpected(guid.error());
    if (folder) {
      if (auto ok = insert_imported_children(ctx, *guid, node.children); !ok) return ok;
    } else {
      ++ctx.counts.bookmarks_added;
    }
    ++position;
  }
  return {};
}

base::Result<int64_t> single_int(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return base::fail("query returned no rows");
  return stmt->column_int64(0);
}

}  // namespace

base::Result<ImportCounts> merge_imported_bookmarks(Connection& conn, const std::string& batch_id,
                                                    std::string_view folder_title,
                                                    const std::vector<ImportedBookmark>& nodes) {
  if (auto ok = check_batch_id(batch_id); !ok) return std::unexpected(ok.error());
  return with_transaction(conn, [&]() -> base::Result<ImportCounts> {
    ImportCounts counts;
    std::unordered_set<std::string> keys;
    {
      auto stmt = conn.prepare("SELECT url FROM bookmarks WHERE url IS NOT NULL");
      if (!stmt) return std::unexpected(stmt.error());
      for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
        if (auto key = bookmark_match_key(stmt->column_text(0))) keys.insert(std::move(*key));
      }
    }
    const auto kept = filter_imported_bookmarks(nodes, 0, keys, counts);
    // Nothing to write: committing the empty transaction leaves the table as it was.
    if (kept.empty()) return counts;

    auto count = single_int(conn, "SELECT count(*) FROM bookmarks");
    if (!count) return std::unexpected(count.error());
    auto next = single_int(conn, "SELECT coalesce(max(position) + 1, 0) FROM bookmarks WHERE parent_guid = 'other'");
    if (!next) return std::unexpected(next.error());
    MergeContext ctx{conn, batch_id, stored_now_ms(), kMaxBookmarkRows - *count, counts};
    if (ctx.remaining < 2) {
      add_capped(counts.skipped_over_limit, count_imported_urls(kept));
      return counts;
    }
    auto folder = insert_imported_bookmark(ctx, "other", *next, join_words(folder_title), std::nullopt, 0);
    if (!folder) return std::unexpected(folder.error());
    if (auto ok = insert_imported_children(ctx, *folder, kept); !ok) return std::unexpected(ok.error());
    return counts;
  });
}

base::Status delete_import_batch(Connection& conn, const std::string& batch_id) {
  if (auto ok = check_batch_id(batch_id); !ok) return ok;
  return with_transaction(conn, [&]() -> base::Status {
    if (auto ok = conn.exec("CREATE TEMP TABLE IF NOT EXISTS import_touched (id INTEGER PRIMARY KEY); "
                            "DELETE FROM import_touched;");
        !ok) {
      return ok;
    }
    const char* steps[] = {
        "INSERT INTO import_touched (id) SELECT DISTINCT url_id FROM visits WHERE source = ?1",
        "UPDATE urls SET "
        "visit_count = max(0, visit_count - (SELECT count(*) FROM visits v WHERE v.url_id = urls.id AND v.source = ?1)), "
        "typed_count = max(0, typed_count - (SELECT count(*) FROM visits v WHERE v.url_id = urls.id "
        "AND v.source = ?1 AND v.transition = 'typed')) "
        "WHERE id IN (SELECT id FROM import_touched)",
        "DELETE FROM visits WHERE source = ?1",
        "DELETE FROM urls WHERE id IN (SELECT id FROM import_touched) "
        "AND NOT EXISTS (SELECT 1 FROM visits WHERE url_id = urls.id)",
        "UPDATE urls SET last_visit_ms = coalesce((SELECT max(visited_ms) FROM visits WHERE url_id = urls.id), 0) "
        "WHERE id IN (SELECT id FROM import_touched)",
        "DROP TABLE import_touched",
        "DELETE FROM bookmarks WHERE source = ?1",
    };
    for (const char* sql : steps) {
      auto stmt = conn.prepare(sql);
      if (!stmt) return std::unexpected(stmt.error());
      if (sqlite3_bind_parameter_count(stmt->raw()) > 0) stmt->bind(1, batch_id);
      if (auto ran = stmt->run(); !ran) return ran;
    }
    return {};
  });
}

void import_batch_job(const ProfileStore& store, std::string batch_id, std::vector<ImportedVisit> visits,
                      HistoryUrlNormalizer normalize, ImportStepReply then) {
  submit_db_query(
      store,
      [batch_id = std::move(batch_id), visits = std::move(visits), normalize = std::move(normalize),
       candidates = store.candidates](Connection& c) {
        return import_visits(c, batch_id, visits, normalize, candidates.get());
      },
      std::move(then));
}

void import_batch_job(const ProfileStore& store, std::string batch_id, std::string folder_label,
                      std::vector<ImportedBookmark> nodes, ImportStepReply then) {
  submit_db_query(
      store,
      [batch_id = std::move(batch_id), folder_label = std::move(folder_label), nodes = std::move(nodes)](Connection& c) {
        return merge_imported_bookmarks(c, batch_id, folder_label, nodes);
      },
      std::move(then));
}

void undo_import_batch_job(const ProfileStore& store, std::string batch_id,
                           std::move_only_function<void(ContextRef)> post_import_cancelled) {
  submit_db_query(
      store, [batch_id = std::move(batch_id)](Connection& c) { return delete_import_batch(c, batch_id); },
      [cancelled = std::move(post_import_cancelled)](ContextRef ctx, base::Status outcome) mutable {
        finish_import_undo(outcome, [&] { cancelled(ctx); });
      });
}

void finish_import_undo(const base::Status& outcome, std::move_only_function<void()> post_import_cancelled) {
  if (!outcome) {
    const std::string line = "import rollback failed: " + outcome.error().to_string() + "\n";
    std::fputs(line.c_str(), stderr);
  }
  if (post_import_cancelled) post_import_cancelled();
}

}  // namespace quorvel::store
