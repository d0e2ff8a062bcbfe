#include "store/knowledge/knowledge_pages.h"

#include <unicode/utf8.h>

#include <array>
#include <set>

#include "base/files.h"
#include "base/random.h"
#include "store/stored_values.h"

namespace quorvel::store {

namespace {

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  int32_t i = 0;
  const auto length = static_cast<int32_t>(s.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, length, c);
    ++n;
  }
  return n;
}

std::string_view trim_white(std::string_view s) {
  auto at_space = [](std::string_view t, int32_t& i) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(t.data()), i, static_cast<int32_t>(t.size()), c);
    return c >= 0 && is_unicode_white_space(static_cast<char32_t>(c));
  };
  std::size_t start = 0;
  for (;;) {
    int32_t i = static_cast<int32_t>(start);
    if (start >= s.size() || !at_space(s, i)) break;
    start = static_cast<std::size_t>(i);
  }
  std::size_t end = start;
  for (int32_t i = static_cast<int32_t>(start); i < static_cast<int32_t>(s.size());) {
    if (!at_space(s, i)) end = static_cast<std::size_t>(i);
  }
  return s.substr(start, end - start);
}

bool has_comma_or_control(std::string_view s) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(s.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, length, c);
    if (c == ',' || (c >= 0 && c <= 31) || (c >= 127 && c <= 159)) return true;
  }
  return false;
}

base::Error column_type_error(int col) {
  return base::Error("invalid column type at index " + std::to_string(col));
}

base::Status run_stmt(Connection& conn, std::string_view sql, auto&&... binds) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  int i = 0;
  (stmt->bind(++i, binds), ...);
  return stmt->run();
}

base::Result<int64_t> count_where(Connection& conn, std::string_view sql, auto&&... binds) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  int i = 0;
  (stmt->bind(++i, binds), ...);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return base::fail("query returned no rows");
  return stmt->column_int64(0);
}

}  // namespace

base::Result<std::vector<std::string>> parse_tags(const std::vector<std::string>& raw) {
  if (raw.size() > kMaxTags) return base::fail(std::string(kTooManyTags));
  std::set<std::string> cleaned;
  for (const std::string& entry : raw) {
    std::string tag = unicode_lower(trim_white(entry));
    if (tag.empty() || count_chars(tag) > kMaxTagChars || has_comma_or_control(tag)) {
      return base::fail(std::string(kBadTag));
    }
    cleaned.insert(std::move(tag));
  }
  return std::vector<std::string>(cleaned.begin(), cleaned.end());
}

std::string tags_json_text(const std::vector<std::string>& tags) {
  base::json array = base::json::array();
  for (const auto& t : tags) array.push_back(t);
  return base::dump_compact(array);
}

base::json saved_page_to_json(const SavedPage& page) {
  base::json tags = base::json::array();
  for (const auto& t : page.tags) tags.push_back(t);
  return base::json{{"id", page.id},           {"url", page.url},         {"title", page.title},
                    {"excerpt", page.excerpt}, {"note", page.note},       {"project", page.project},
                    {"saved_ms", page.saved_ms}, {"revision", page.revision}, {"tags", std::move(tags)}};
}

base::json saved_pages_to_json(const std::vector<SavedPage>& pages) {
  base::json out = base::json::array();
  for (const auto& p : pages) out.push_back(saved_page_to_json(p));
  return out;
}

base::Result<SavedPage> read_saved_page_row(const Statement& row) {
  for (int col = 0; col < 9; ++col) {
    const int expected = (col == 6 || col == 7) ? SQLITE_INTEGER : SQLITE_TEXT;
    if (row.column_type(col) != expected) return std::unexpected(column_type_error(col));
  }
  SavedPage page;
  page.id = row.column_text(0);
  page.url = row.column_text(1);
  page.title = row.column_text(2);
  page.excerpt = row.column_text(3);
  page.note = row.column_text(4);
  page.project = row.column_text(5);
  page.saved_ms = row.column_int64(6);
  page.revision = row.column_int64(7);
  auto tags = base::parse_json(row.column_text(8));
  bool ok = tags && tags->is_array();
  if (ok) {
    for (const auto& t : *tags) {
      if (!t.is_string()) {
        ok = false;
        break;
      }
      page.tags.push_back(t.get<std::string>());
    }
  }
  if (!ok) return base::fail("conversion error from type Text at index 8: the tags are not a JSON array of strings");
  return page;
}

base::Result<std::vector<SavedPage>> collect_saved_pages(Statement& stmt) {
  std::vector<SavedPage> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto page = read_saved_page_row(stmt);
    if (!page) return std::unexpected(page.error());
    out.push_back(std::move(*page));
  }
  return out;
}

base::Result<std::vector<std::string>> collect_text_column(Statement& stmt) {
  std::vector<std::string> out;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (stmt.column_type(0) != SQLITE_TEXT) return std::unexpected(column_type_error(0));
    out.push_back(stmt.column_text(0));
  }
  return out;
}

base::Result<std::string> save_knowledge_page(Connection& conn, std::string_view url, std::string_view title,
                                              std::string_view excerpt, std::string_view note,
                                              std::string_view project, const std::vector<std::string>& raw_tags) {
  auto tags = parse_tags(raw_tags);
  if (!tags) return std::unexpected(tags.error());
  const std::string tags_text = tags_json_text(*tags);

  // The two checks and the insert in one write transaction, so that another process cannot save the same
  // page, or the last free place, in between.
  return with_transaction(conn, [&]() -> base::Result<std::string> {
    auto same = count_where(conn, "SELECT count(*) FROM knowledge_pages WHERE url=?1", url);
    if (!same) return std::unexpected(same.error());
    if (*same > 0) return base::fail(std::string(kAlreadySaved));
    auto total = count_where(conn, "SELECT count(*) FROM knowledge_pages");
    if (!total) return std::unexpected(total.error());
    if (*total >= kMaxSavedPages) return base::fail(std::string(kMapFull));

    std::array<uint8_t, 16> bytes{};
    if (auto drawn = base::fill_random(bytes); !drawn) {
      return std::unexpected(drawn.error().wrapped(std::string(kNoPageId)));
    }
    const std::string id = base::hex_encode(bytes);

    auto inserted = run_stmt(conn,
                             "INSERT INTO knowledge_pages(id,url,title,excerpt,note,project,saved_ms,tags) "
                             "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
                             id, url, title, excerpt, note, project, stored_now_ms(), tags_text);
    if (!inserted) return std::unexpected(inserted.error());
    return id;
  });
}

base::Result<SavedPage> get_knowledge_page(Connection& conn, std::string_view id) {
  auto stmt = conn.prepare("SELECT " + std::string(kSavedPageColumns) + " FROM knowledge_pages WHERE id=?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return base::fail(std::string(kNoSuchSavedPage));
  return read_saved_page_row(*stmt);
}

base::Result<base::json> update_knowledge_page(Connection& conn, std::string_view id, int64_t revision,
                                               std::string_view title, std::string_view note,
                                               std::string_view project, const std::vector<std::string>& raw_tags) {
  auto tags = parse_tags(raw_tags);
  if (!tags) return std::unexpected(tags.error());
  auto updated = run_stmt(conn,
                          "UPDATE knowledge_pages SET title=?3,note=?4,project=?5,tags=?6,revision=revision+1 "
                          "WHERE id=?1 AND revision=?2",
                          id, revision, title, note, project, tags_json_text(*tags));
  if (!updated) return std::unexpected(updated.error());
  if (conn.changes() != 1) return base::fail(std::string(kPageChanged));
  return base::json{{"id", id}};
}

base::Result<base::json> remove_knowledge_page(Connection& conn, std::string_view id) {
  if (auto ran = run_stmt(conn, "DELETE FROM knowledge_pages WHERE id=?1", id); !ran) return std::unexpected(ran.error());
  return base::json{{"removed", id}};
}

base::Result<base::json> set_page_link(Connection& conn, std::string_view a, std::string_view b,
                                       std::string_view state) {
  if (a == b) return base::fail(std::string(kInvalidConnection));
  if (state != "linked" && state != "dismissed" && state != "reset") return base::fail(std::string(kInvalidConnection));
  // std::string_view compares bytes as unsigned characters, shorter first on a tie: the table's order.
  const std::string_view source = a < b ? a : b;
  const std::string_view target = a < b ? b : a;
  base::Status ran;
  if (state == "reset") {
    ran = run_stmt(conn, "DELETE FROM knowledge_edges WHERE source=?1 AND target=?2", source, target);
  } else {
    ran = run_stmt(conn,
                   "INSERT INTO knowledge_edges(source,target,state) VALUES (?1,?2,?3) "
                   "ON CONFLICT(source,target) DO UPDATE SET state=excluded.state",
                   source, target, state);
  }
  if (!ran) return std::unexpected(ran.error());
  return base::json{{"id", a}};
}

namespace {

constexpr std::string_view kListFilter =
    "(?1='' OR instr(lower(title || char(10) || project || char(10) || note || char(10) || excerpt || char(10) || "
    "url),lower(?1))>0 OR EXISTS (SELECT 1 FROM json_each(tags) WHERE instr(lower(value),lower(?1))>0)) AND "
    "(?2 IS NULL OR project=?2) AND (?3='' OR EXISTS (SELECT 1 FROM json_each(tags) WHERE value=?3))";

}  // namespace

base::Result<base::json> list_knowledge_pages(Connection& conn, std::string_view query, std::string_view tag,
                                              const std::optional<std::string>& project, int64_t offset) {
  auto total = count_where(conn, "SELECT count(*) FROM knowledge_pages WHERE " + std::string(kListFilter), query,
                           project, tag);
  if (!total) return std::unexpected(total.error());

  auto pages_stmt = conn.prepare("SELECT id,url,title,'','',project,saved_ms,revision,tags FROM knowledge_pages WHERE " +
                                 std::string(kListFilter) + " ORDER BY saved_ms DESC,id LIMIT ?4 OFFSET ?5");
  if (!pages_stmt) return std::unexpected(pages_stmt.error());
  pages_stmt->bind(1, query).bind(2, project).bind(3, tag).bind(4, kKnowledgeListPageSize).bind(5, offset);
  auto pages = collect_saved_pages(*pages_stmt);
  if (!pages) return std::unexpected(pages.error());

  auto projects_stmt =
      conn.prepare("SELECT DISTINCT project FROM knowledge_pages WHERE project!='' ORDER BY lower(project),project");
  if (!projects_stmt) return std::unexpected(projects_stmt.error());
  auto projects = collect_text_column(*projects_stmt);
  if (!projects) return std::unexpected(projects.error());

  return base::json{{"pages", saved_pages_to_json(*pages)}, {"total", *total}, {"projects", *projects}};
}

base::Result<base::json> save_knowledge_page_json(Connection& conn, std::string_view url, std::string_view title,
                                                  std::string_view excerpt, std::string_view note,
                                                  std::string_view project, const std::vector<std::string>& raw_tags) {
  auto id = save_knowledge_page(conn, url, title, excerpt, note, project, raw_tags);
  if (!id) return std::unexpected(id.error());
  return base::json{{"id", *id}};
}

base::Result<base::json> knowledge_export_document(Connection& conn) {
  if (auto begun = conn.exec("BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
  auto read = [&]() -> base::Result<base::json> {
    auto pages_stmt = conn.prepare("SELECT " + std::string(kSavedPageColumns) + " FROM knowledge_pages ORDER BY id");
    if (!pages_stmt) return std::unexpected(pages_stmt.error());
    auto pages = collect_saved_pages(*pages_stmt);
    if (!pages) return std::unexpected(pages.error());
    auto edges_stmt = conn.prepare("SELECT source,target,state FROM knowledge_edges ORDER BY source,target");
    if (!edges_stmt) return std::unexpected(edges_stmt.error());
    base::json edges = base::json::array();
    for (;;) {
      auto row = edges_stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      for (int col = 0; col < 3; ++col) {
        if (edges_stmt->column_type(col) != SQLITE_TEXT) return std::unexpected(column_type_error(col));
      }
      edges.push_back({{"source", edges_stmt->column_text(0)},
                       {"target", edges_stmt->column_text(1)},
                       {"state", edges_stmt->column_text(2)}});
    }
    return base::json{{"edges", std::move(edges)},
                      {"format", kKnowledgeExportFormat},
                      {"pages", saved_pages_to_json(*pages)},
                      {"version", kKnowledgeExportVersion}};
  }();
  // The transaction only read.
  if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
  return read;
}

base::Status write_knowledge_export(Connection& conn, const std::filesystem::path& path) {
  auto document = knowledge_export_document(conn);
  if (!document) return std::unexpected(document.error());
  return base::write_file_atomic(path, base::dump_pretty(*document));
}

void export_knowledge_map_job(const ProfileStore& store, std::filesystem::path path, base::json req,
                              KnowledgeExported then) {
  submit_db_query(
      store, [path = std::move(path)](Connection& c) { return write_knowledge_export(c, path); },
      [req = std::move(req), then = std::move(then)](ContextRef ctx, base::Status outcome) mutable {
        then(ctx, std::move(req), std::move(outcome));
      });
}

}  // namespace quorvel::store
