#include "store/import_batch.h"

#include <array>
#include <unordered_set>

#include "base/random.h"
#include "store/bookmarks.h"
#include "store/stored_values.h"
#include "url/url.h"

namespace quorvel::store {

namespace {

// Rows of the browser's own making carry 'plonix'; a batch under that name would take them all out.
base::Status check_batch_id(const std::string& batch_id) {
  if (batch_id.empty() || batch_id == "plonix") return base::fail("invalid import batch id \"" + batch_id + "\"");
  return {};
}

}  // namespace

base::Result<ImportCounts> import_visits(Connection& conn, const std::string& batch_id,
                                         const std::vector<ImportedVisit>& visits,
                                         const HistoryUrlNormalizer& normalize) {
  if (auto ok = check_batch_id(batch_id); !ok) return std::unexpected(ok.error());
  if (visits.size() > kMaxImportVisitsPerCall) {
    return base::fail("at most " + std::to_string(kMaxImportVisitsPerCall) + " visits per call");
  }
  return with_transaction(conn, [&]() -> base::Result<ImportCounts> {
    auto upsert = conn.cached(
        "INSERT INTO urls (url, host, title) VALUES (?1, ?2, ?3) ON CONFLICT(url) DO UPDATE SET "
        "title = CASE WHEN urls.title = '' THEN excluded.title ELSE urls.title END RETURNING id");
    if (!upsert) return std::unexpected(upsert.error());
    auto visit = conn.cached(
        "INSERT OR IGNORE INTO visits (url_id, visited_ms, transition, source) VALUES (?1, ?2, ?3, ?4)");
    if (!visit) return std::unexpected(visit.error());
    auto count = conn.cached(
        "UPDATE urls SET visit_count = visit_count + 1, typed_count = typed_count + ?2, "
        "last_visit_ms = max(last_visit_ms, ?3) WHERE id = ?1");
    if (!count) return std::unexpected(count.error());

    ImportCounts counts;
    for (const ImportedVisit& v : visits) {
      if (v.visited_ms <= 0) continue;
      auto address = normalize ? normalize(v.url) : std::nullopt;
      if (!address) continue;
      const bool typed = v.transition == "typed";

      (*upsert)->reset();
      (*upsert)->bind(1, address->url).bind(2, address->host).bind(3, join_words(v.title));
      auto row = (*upsert)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return base::fail("storing an imported address returned no id");
      const int64_t url_id = (*upsert)->column_int64(0);
      if (auto done = (*upsert)->run(); !done) return std::unexpected(done.error());

      (*visit)->reset();
      (*visit)->bind(1, url_id).bind(2, v.visited_ms).bind(3, typed ? "typed" : "link").bind(4, batch_id);
      if (auto ran = (*visit)->run(); !ran) return std::unexpected(ran.error());
      if (conn.changes() == 0) {
        ++counts.skipped_duplicates;
        continue;
      }

      (*count)->reset();
      (*count)->bind(1, url_id).bind(2, typed ? 1 : 0).bind(3, v.visited_ms);
      if (auto ran = (*count)->run(); !ran) return std::unexpected(ran.error());
      ++counts.history_added;
    }
    return counts;
  });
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
  if (auto ok = base::fill_random(bytes); !ok) return std::unexpected(ok.error().wrapped("no randomness for a bookmark id"));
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

}  // namespace quorvel::store
