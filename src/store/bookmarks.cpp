#include "store/bookmarks.h"

#include <algorithm>
#include <array>
#include <map>
#include <unordered_map>

#include "base/random.h"
#include "base/strings.h"
#include "url/url.h"

namespace quorvel::store {

namespace {

constexpr int64_t kLastPosition = 9223372036854775807;

bool is_root(std::string_view guid) { return guid == "favorites" || guid == "other"; }

}  // namespace

base::Result<std::string> new_bookmark_guid() {
  std::array<uint8_t, 8> bytes{};
  if (auto ok = base::fill_random(bytes); !ok) return std::unexpected(ok.error().wrapped("no randomness for a bookmark id"));
  return base::hex_encode(bytes);
}

bool is_valid_bookmark_guid(std::string_view guid) {
  if (is_root(guid)) return true;
  if (guid.size() != 16) return false;
  return std::all_of(guid.begin(), guid.end(), [](char c) { return base::ascii_hex_value(c) >= 0; });
}

base::Result<std::vector<std::string>> list_bookmark_children(Connection& conn, const std::string& parent) {
  auto stmt = conn.cached("SELECT guid FROM bookmarks WHERE parent_guid = ?1 ORDER BY position, id");
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, parent);
  std::vector<std::string> out;
  for (;;) {
    auto row = (*stmt)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    out.push_back((*stmt)->column_text(0));
  }
  return out;
}

base::Status write_bookmark_positions(Connection& conn, const std::vector<std::string>& guids) {
  auto stmt = conn.cached("UPDATE bookmarks SET position = ?1 WHERE guid = ?2 AND position IS NOT ?1");
  if (!stmt) return std::unexpected(stmt.error());
  for (std::size_t i = 0; i < guids.size(); ++i) {
    (*stmt)->reset();
    (*stmt)->bind(1, static_cast<int64_t>(i)).bind(2, guids[i]);
    if (auto ran = (*stmt)->run(); !ran) return ran;
  }
  return {};
}

base::Status place_bookmark(Connection& conn, const std::string& parent, const std::string& guid,
                            std::optional<uint32_t> index) {
  auto children = list_bookmark_children(conn, parent);
  if (!children) return std::unexpected(children.error());
  std::erase(*children, guid);
  std::size_t target = children->size();
  if (index && *index <= children->size()) target = *index;
  children->insert(children->begin() + static_cast<std::ptrdiff_t>(target), guid);
  return write_bookmark_positions(conn, *children);
}

base::Status renumber_bookmark_folder(Connection& conn, const std::string& parent) {
  auto children = list_bookmark_children(conn, parent);
  if (!children) return std::unexpected(children.error());
  return write_bookmark_positions(conn, *children);
}

base::Result<std::string> bookmark_parent(Connection& conn, const std::string& guid) {
  auto stmt = conn.cached("SELECT parent_guid FROM bookmarks WHERE guid = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, guid);
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return fail(BookmarkError::NoSuchItem);
  if ((*stmt)->column_is_null(0)) return fail(BookmarkError::Root);
  return (*stmt)->column_text(0);
}

base::Status ensure_bookmark_folder(Connection& conn, const std::string& guid) {
  auto stmt = conn.cached("SELECT kind FROM bookmarks WHERE guid = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, guid);
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || (*stmt)->column_text(0) != "folder") return fail(BookmarkError::NoSuchFolder);
  return {};
}

base::Result<uint32_t> bookmark_folder_depth(Connection& conn, const std::string& guid) {
  auto stmt = conn.cached(
      "WITH RECURSIVE up(guid, parent, d) AS ("
      "SELECT guid, parent_guid, 1 FROM bookmarks WHERE guid = ?1 "
      "UNION ALL "
      "SELECT b.guid, b.parent_guid, up.d + 1 FROM bookmarks b JOIN up ON b.guid = up.parent WHERE up.d <= ?2) "
      "SELECT max(d) FROM up");
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, guid).bind(2, kBookmarkWalkLimit);
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || (*stmt)->column_is_null(0)) return fail(BookmarkError::NoSuchItem);
  return static_cast<uint32_t>((*stmt)->column_int64(0));
}

namespace {

base::Result<int64_t> count_bookmarks(Connection& conn) {
  auto stmt = conn.cached("SELECT count(*) FROM bookmarks");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = (*stmt)->step();
  if (!row) return std::unexpected(row.error());
  return (*stmt)->column_int64(0);
}

}  // namespace

base::Result<std::string> insert_bookmark(Connection& conn, const std::string& parent, std::optional<uint32_t> index,
                                          std::string_view kind, const std::string& title,
                                          const std::optional<std::string>& url) {
  if (auto ok = ensure_bookmark_folder(conn, parent); !ok) return std::unexpected(ok.error());
  auto depth = bookmark_folder_depth(conn, parent);
  if (!depth) return std::unexpected(depth.error());
  if (*depth >= kMaxBookmarkLevel) return fail(BookmarkError::TooDeep);
  auto count = count_bookmarks(conn);
  if (!count) return std::unexpected(count.error());
  if (*count > kMaxBookmarkRows - 1) return fail(BookmarkError::Full);
  auto guid = new_bookmark_guid();
  if (!guid) return std::unexpected(guid.error());
  auto stmt = conn.cached(
      "INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
  if (!stmt) return std::unexpected(stmt.error());
  (*stmt)->bind(1, *guid).bind(2, parent).bind(3, kind).bind(4, title).bind(5, url).bind(6, kLastPosition)
      .bind(7, stored_now_ms());
  if (auto ran = (*stmt)->run(); !ran) return std::unexpected(ran.error());
  if (auto placed = place_bookmark(conn, parent, *guid, index); !placed) return std::unexpected(placed.error());
  return guid;
}

base::Result<std::string> add_bookmark(Connection& conn, const std::string& parent, std::optional<uint32_t> index,
                                       std::string_view title, std::string_view url) {
  auto normalized = normalize_stored_url(url);
  if (!normalized) return std::unexpected(normalized.error());
  const std::string joined = join_words(title);
  return with_transaction(conn, [&] { return insert_bookmark(conn, parent, index, "url", joined, *normalized); });
}

namespace {

struct BookmarkRow {
  std::string guid;
  std::string kind;
  std::string title;
  std::optional<std::string> url;
  int64_t added_ms = 0;
};

struct TreeBuilder {
  std::unordered_map<std::string, std::vector<BookmarkRow>> groups;
  std::unordered_map<std::string, std::string> icons;

  BookmarkNode build(BookmarkRow row, uint32_t level, bool in_favorites) {
    std::vector<BookmarkRow> children;
    if (auto it = groups.find(row.guid); it != groups.end()) {
      children = std::move(it->second);
      groups.erase(it);
    }
    BookmarkNode node;
    if (in_favorites && row.url) {
      if (auto parsed = url::Url::parse(*row.url); parsed && parsed->has_host()) {
        if (auto icon = icons.find(base::ascii_lower(parsed->host_serialized())); icon != icons.end()) node.icon = icon->second;
      }
    }
    node.guid = std::move(row.guid);
    node.kind = std::move(row.kind);
    node.title = std::move(row.title);
    node.url = std::move(row.url);
    node.added_ms = row.added_ms;
    if (level > kMaxBookmarkLevel - 1) return node;
    const bool children_in_favorites = node.guid == "favorites";
    node.children.reserve(children.size());
    for (auto& child : children) node.children.push_back(build(std::move(child), level + 1, children_in_favorites));
    return node;
  }
};

}  // namespace

base::Result<BookmarkNode> load_bookmark_tree(Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT guid, parent_guid, kind, title, url, added_ms FROM bookmarks ORDER BY parent_guid, position, id");
  if (!stmt) return std::unexpected(stmt.error());
  TreeBuilder builder;
  std::vector<BookmarkRow> top;
  // Rows arrive grouped by parent, so the group is looked up only when the parent changes.
  std::vector<BookmarkRow>* group = nullptr;
  std::string group_parent;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    BookmarkRow r;
    r.guid = stmt->column_text(0);
    r.kind = stmt->column_text(2);
    r.title = stmt->column_text(3);
    if (!stmt->column_is_null(4)) r.url = stmt->column_text(4);
    r.added_ms = stmt->column_int64(5);
    if (stmt->column_is_null(1)) {
      top.push_back(std::move(r));
      continue;
    }
    const auto* parent = reinterpret_cast<const char*>(sqlite3_column_text(stmt->raw(), 1));
    const std::string_view parent_view(parent, static_cast<std::size_t>(sqlite3_column_bytes(stmt->raw(), 1)));
    if (!group || parent_view != group_parent) {
      group_parent.assign(parent_view);
      group = &builder.groups[group_parent];
    }
    group->push_back(std::move(r));
  }

  if (auto favorites = builder.groups.find("favorites"); favorites != builder.groups.end()) {
    auto icon_stmt = conn.prepare("SELECT data_url FROM favicons WHERE host = ?1");
    if (!icon_stmt) return std::unexpected(icon_stmt.error());
    for (const auto& r : favorites->second) {
      if (!r.url) continue;
      auto parsed = url::Url::parse(*r.url);
      if (!parsed || !parsed->has_host()) continue;
      std::string host = base::ascii_lower(parsed->host_serialized());
      if (builder.icons.contains(host)) continue;
      icon_stmt->reset();
      icon_stmt->bind(1, host);
      auto found = icon_stmt->step();
      if (!found) return std::unexpected(found.error());
      if (!*found) continue;
      std::string data = icon_stmt->column_text(0);
      if (data.starts_with("data:image/") && data.size() <= kMaxBookmarkIconBytes) builder.icons.emplace(host, std::move(data));
    }
  }

  BookmarkNode root;
  root.guid = "root";
  root.kind = "folder";
  for (auto& r : top) root.children.push_back(builder.build(std::move(r), 1, false));
  return root;
}

base::Result<CreatedBookmarkFolder> create_bookmark_folder(Connection& conn, const std::string& parent,
                                                           std::string_view name) {
  const std::string joined = join_words(name);
  if (joined.empty()) return fail(BookmarkError::EmptyFolderName);
  auto guid = with_transaction(conn, [&] { return insert_bookmark(conn, parent, std::nullopt, "folder", joined, std::nullopt); });
  if (!guid) return std::unexpected(guid.error());
  auto tree = load_bookmark_tree(conn);
  if (!tree) return std::unexpected(tree.error());
  return CreatedBookmarkFolder{std::move(*guid), std::move(*tree)};
}

base::Result<BookmarkedUrl> bookmark_url(Connection& conn, std::string_view address, std::string_view title) {
  BookmarkedUrl out;
  bool found = false;
  if (auto normalized = normalize_stored_url(address)) {
    auto stmt = conn.prepare("SELECT guid FROM bookmarks WHERE url = ?1 AND kind = 'url' ORDER BY id LIMIT 1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, *normalized);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      out.guid = stmt->column_text(0);
      found = true;
    }
  }
  if (!found) {
    auto guid = add_bookmark(conn, "other", std::nullopt, title, address);
    if (!guid) return std::unexpected(guid.error());
    out.guid = std::move(*guid);
    out.created = true;
  }
  auto tree = load_bookmark_tree(conn);
  if (!tree) return std::unexpected(tree.error());
  out.tree = std::move(*tree);
  return out;
}

base::Result<BookmarkNode> rename_bookmark(Connection& conn, const std::string& guid, std::string_view title) {
  if (is_root(guid)) return fail(BookmarkError::Root);
  const std::string joined = join_words(title);
  // The check and the change in one write transaction: a read left open before the write would have to be
  // upgraded, which fails at once when another process wrote in between.
  auto renamed = with_transaction(conn, [&]() -> base::Status {
    auto kind = conn.prepare("SELECT kind FROM bookmarks WHERE guid = ?1");
    if (!kind) return std::unexpected(kind.error());
    kind->bind(1, guid);
    auto row = kind->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(BookmarkError::NoSuchItem);
    if (kind->column_text(0) == "folder" && joined.empty()) return fail(BookmarkError::EmptyFolderName);
    auto update = conn.prepare("UPDATE bookmarks SET title = ?1, modified_ms = ?2 WHERE guid = ?3");
    if (!update) return std::unexpected(update.error());
    update->bind(1, joined).bind(2, stored_now_ms()).bind(3, guid);
    return update->run();
  });
  if (!renamed) return std::unexpected(renamed.error());
  return load_bookmark_tree(conn);
}

base::Result<BookmarkNode> move_bookmark(Connection& conn, const std::string& guid, const std::string& new_parent,
                                         uint32_t index) {
  if (is_root(guid)) return fail(BookmarkError::Root);
  auto moved = with_transaction(conn, [&]() -> base::Status {
    auto old_parent = bookmark_parent(conn, guid);
    if (!old_parent) return std::unexpected(old_parent.error());
    if (auto ok = ensure_bookmark_folder(conn, new_parent); !ok) return ok;
    auto below = conn.prepare(
        "WITH RECURSIVE down(guid, d) AS ("
        "SELECT guid, 0 FROM bookmarks WHERE guid = ?1 "
        "UNION ALL "
        "SELECT b.guid, down.d + 1 FROM bookmarks b JOIN down ON b.parent_guid = down.guid WHERE down.d <= ?3) "
        "SELECT coalesce(max(d), 0), coalesce(max(guid = ?2), 0) FROM down");
    if (!below) return std::unexpected(below.error());
    below->bind(1, guid).bind(2, new_parent).bind(3, kBookmarkWalkLimit);
    auto row = below->step();
    if (!row) return std::unexpected(row.error());
    const int64_t height = below->column_int64(0);
    if (below->column_int64(1) != 0) return fail(BookmarkError::IntoItself);
    auto depth = bookmark_folder_depth(conn, new_parent);
    if (!depth) return std::unexpected(depth.error());
    if (static_cast<int64_t>(*depth) + height + 1 > kMaxBookmarkLevel) return fail(BookmarkError::TooDeep);
    auto reparent = conn.prepare("UPDATE bookmarks SET parent_guid = ?1, modified_ms = ?2 WHERE guid = ?3");
    if (!reparent) return std::unexpected(reparent.error());
    reparent->bind(1, new_parent).bind(2, stored_now_ms()).bind(3, guid);
    if (auto ran = reparent->run(); !ran) return ran;
    if (auto placed = place_bookmark(conn, new_parent, guid, index); !placed) return placed;
    if (*old_parent != new_parent) return renumber_bookmark_folder(conn, *old_parent);
    return {};
  });
  if (!moved) return std::unexpected(moved.error());
  return load_bookmark_tree(conn);
}

base::Result<BookmarkNode> delete_bookmark(Connection& conn, const std::string& guid) {
  if (is_root(guid)) return fail(BookmarkError::Root);
  auto deleted = with_transaction(conn, [&]() -> base::Status {
    auto parent = bookmark_parent(conn, guid);
    if (!parent) return std::unexpected(parent.error());
    auto stmt = conn.prepare("DELETE FROM bookmarks WHERE guid = ?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, guid);
    if (auto ran = stmt->run(); !ran) return ran;
    return renumber_bookmark_folder(conn, *parent);
  });
  if (!deleted) return std::unexpected(deleted.error());
  return load_bookmark_tree(conn);
}

void create_bookmark_folder_job(const ProfileStore& store, std::string parent, std::string name,
                                BookmarkReply<CreatedBookmarkFolder> then) {
  submit_db_query(
      store,
      [parent = std::move(parent), name = std::move(name)](Connection& c) { return create_bookmark_folder(c, parent, name); },
      std::move(then));
}

void add_bookmark_job(const ProfileStore& store, std::string parent, std::optional<uint32_t> index,
                      std::string title, std::string url, BookmarkReply<AddedBookmark> then) {
  submit_db_query(
      store,
      [parent = std::move(parent), index, title = std::move(title), url = std::move(url)](
          Connection& c) -> base::Result<AddedBookmark> {
        auto guid = add_bookmark(c, parent, index, title, url);
        if (!guid) return std::unexpected(guid.error());
        auto tree = load_bookmark_tree(c);
        if (!tree) return std::unexpected(tree.error());
        return AddedBookmark{std::move(*guid), std::move(*tree)};
      },
      std::move(then));
}

void bookmark_url_job(const ProfileStore& store, std::string address, std::string title,
                      BookmarkReply<BookmarkedUrl> then) {
  submit_db_query(
      store,
      [address = std::move(address), title = std::move(title)](Connection& c) { return bookmark_url(c, address, title); },
      std::move(then));
}

void rename_bookmark_job(const ProfileStore& store, std::string guid, std::string title,
                         BookmarkReply<BookmarkNode> then) {
  submit_db_query(
      store, [guid = std::move(guid), title = std::move(title)](Connection& c) { return rename_bookmark(c, guid, title); },
      std::move(then));
}

void move_bookmark_job(const ProfileStore& store, std::string guid, std::string new_parent, uint32_t index,
                       BookmarkReply<BookmarkNode> then) {
  submit_db_query(
      store,
      [guid = std::move(guid), new_parent = std::move(new_parent), index](Connection& c) {
        return move_bookmark(c, guid, new_parent, index);
      },
      std::move(then));
}

void delete_bookmark_job(const ProfileStore& store, std::string guid, BookmarkReply<BookmarkNode> then) {
  submit_db_query(store, [guid = std::move(guid)](Connection& c) { return delete_bookmark(c, guid); }, std::move(then));
}

}  // namespace quorvel::store
