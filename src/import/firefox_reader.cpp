#include "import/firefox_reader.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/files.h"
#include "base/json.h"

namespace quorvel::import {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'m', 'o', 'z', 'L', 'z', '4', '0', '\0'};

struct PlacesRow {
  int64_t id, type, parent;
  std::string title;
  int64_t added_us;
  std::string guid;
  std::optional<std::string> url;
};

int64_t us_to_ms(int64_t us) { return us > 0 ? us / 1000 : 0; }

using PlacesChildren = std::unordered_map<int64_t, std::vector<const PlacesRow*>>;

// Each folder is converted once. A folder met again inside itself (its own ancestor: the tree loops) means
// the folder tree is damaged, and converting on would copy it into itself at every level; a folder met again
// elsewhere (a root kept inside another root, two rows sharing an id) was imported already and is skipped.
struct PlacesWalk {
  const PlacesChildren& kids;
  std::unordered_set<int64_t> seen;
  std::unordered_set<int64_t> open;  // the folders on the way down to the current one
};

base::Result<std::vector<ImportedBookmark>> convert_places(PlacesWalk& walk, int64_t folder, uint32_t depth) {
  std::vector<ImportedBookmark> out;
  if (depth > kMaxBookmarkDepth) return out;
  auto it = walk.kids.find(folder);
  if (it == walk.kids.end()) return out;
  for (const PlacesRow* r : it->second) {
    if (r->type == 1 && r->url) {
      out.push_back(ImportedBookmark{r->title, {}, *r->url, us_to_ms(r->added_us)});
    } else if (r->type == 2) {
      if (walk.open.contains(r->id)) {
        return std::unexpected(base::Error(std::string(kFirefoxFolderLoop),
                                           {"folder " + std::to_string(r->id) + " is inside itself"}));
      }
      if (!walk.seen.insert(r->id).second) continue;
      walk.open.insert(r->id);
      auto children = convert_places(walk, r->id, depth + 1);
      walk.open.erase(r->id);
      if (!children) return children;
      out.push_back(ImportedBookmark{r->title, std::move(*children), std::nullopt, us_to_ms(r->added_us)});
    }
  }
  return out;
}

// Opens "places.sqlite" through a copy; a file SQLite finds damaged fails with kFirefoxPlacesDamaged.
base::Result<SourceDatabase> open_places(const fs::path& file, const ReadRequest& req) {
  int code = SQLITE_OK;
  auto db = copy_locked_database(file, req.copy, &code);
  if (!db && source_file_damaged(req, code)) return std::unexpected(db.error().wrapped(std::string(kFirefoxPlacesDamaged)));
  return db;
}

// A query on the opened database failed: damaged when SQLite says so.
base::Error query_error(SourceDatabase& db, const ReadRequest& req, base::Error e) {
  if (source_file_damaged(req, db.connection().last_failure_code())) return std::move(e).wrapped(std::string(kFirefoxPlacesDamaged));
  return e;
}

base::Error damaged(const base::Error& cause) { return cause.wrapped("the bookmark backup is damaged"); }

// A backup node, checked member by member: strings must be strings, dateAdded a 64-bit integer.
base::Status check_backup_node(const base::json& node) {
  if (!node.is_object()) return base::fail("a bookmark entry is not an object");
  for (auto key : {"title", "type", "uri", "root"}) {
    auto it = node.find(key);
    if (it != node.end() && !it->is_string()) return base::fail(std::string("\"") + key + "\" is not a string");
  }
  if (auto it = node.find("dateAdded"); it != node.end()) {
    if (!it->is_number_integer()) return base::fail("\"dateAdded\" is not an integer");
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return base::fail("\"dateAdded\" is out of range");
    }
  }
  if (auto it = node.find("children"); it != node.end()) {
    if (!it->is_array()) return base::fail("\"children\" is not an array");
    for (const auto& c : *it) {
      if (auto ok = check_backup_node(c); !ok) return ok;
    }
  }
  return {};
}

std::string str(const base::json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() ? it->get<std::string>() : std::string();
}

std::optional<ImportedBookmark> convert_backup(const base::json& node) {
  std::string type = str(node, "type");
  int64_t added = 0;
  if (auto it = node.find("dateAdded"); it != node.end()) added = us_to_ms(it->get<int64_t>());
  if (type == "text/x-moz-place") return ImportedBookmark{str(node, "title"), {}, str(node, "uri"), added};
  if (type != "text/x-moz-place-container") return std::nullopt;
  ImportedBookmark folder{str(node, "title"), {}, std::nullopt, added};
  if (auto it = node.find("children"); it != node.end()) {
    for (const auto& c : *it) {
      if (auto b = convert_backup(c)) folder.children.push_back(std::move(*b));
    }
  }
  return folder;
}

}  // namespace

bool is_firefox_source_damaged(const base::Error& error) {
  return error.message == kFirefoxPlacesDamaged || error.message == kFirefoxFolderLoop;
}

std::uintmax_t max_backup_file_bytes() { return static_cast<std::uintmax_t>(LZ4_compressBound(kMaxBackupBytes)) + 12; }

base::Result<std::vector<ImportedBookmark>> read_places_bookmarks(const fs::path& profile, const ReadRequest& req) {
  fs::path file = profile / "places.sqlite";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return base::fail("no places.sqlite");
  auto db = open_places(file, req);
  if (!db) return std::unexpected(db.error());
  auto stmt = db->connection().prepare(
      "SELECT b.id, b.type, b.parent, ifnull(b.title, ''), ifnull(b.dateAdded, 0), ifnull(b.guid, ''), p.url "
      "FROM moz_bookmarks b LEFT JOIN moz_places p ON b.fk = p.id ORDER BY b.parent, b.position");
  if (!stmt) return std::unexpected(query_error(*db, req, stmt.error()));
  std::vector<PlacesRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(query_error(*db, req, more.error()));
    if (!*more) break;
    rows.push_back(PlacesRow{stmt->column_int64(0), stmt->column_int64(1), stmt->column_int64(2), stmt->column_text(3),
                             stmt->column_int64(4), stmt->column_text(5),
                             stmt->column_is_null(6) ? std::nullopt : std::optional(stmt->column_text(6))});
  }
  PlacesChildren kids;
  for (const auto& r : rows) kids[r.parent].push_back(&r);
  static constexpr std::pair<std::string_view, const char*> kRoots[] = {{"menu________", "Bookmarks menu"},
                                                                        {"toolbar_____", "Bookmarks toolbar"},
                                                                        {"unfiled_____", "Other bookmarks"},
                                                                        {"mobile______", "Mobile bookmarks"}};
  std::vector<ImportedBookmark> out;
  PlacesWalk walk{kids, {}, {}};
  for (const auto& [guid, title] : kRoots) {
    auto root = std::find_if(rows.begin(), rows.end(), [&](const PlacesRow& r) { return r.guid == guid; });
    if (root == rows.end()) continue;
    // A root already converted inside an earlier one (a toolbar kept in the menu) is not copied again.
    if (!walk.seen.insert(root->id).second) continue;
    walk.open = {root->id};
    auto children = convert_places(walk, root->id, 0);
    if (!children) return std::unexpected(children.error());
    if (!children->empty()) out.push_back(ImportedBookmark{title, std::move(*children), std::nullopt, 0});
  }
  return out;
}

base::Result<std::string> decompress_mozlz4(std::string_view bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), kMagic, 8) != 0) return base::fail("not a Firefox bookmark backup");
  uint32_t size = static_cast<uint32_t>(static_cast<unsigned char>(bytes[8])) |
                  static_cast<uint32_t>(static_cast<unsigned char>(bytes[9])) << 8 |
                  static_cast<uint32_t>(static_cast<unsigned char>(bytes[10])) << 16 |
                  static_cast<uint32_t>(static_cast<unsigned char>(bytes[11])) << 24;
  if (size > kMaxBackupBytes) return base::fail("the bookmark backup is too large");
  std::string out(size, '\0');
  std::string_view block = bytes.substr(12);
  if (block.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return base::fail("the bookmark backup is too large");
  }
  int n = LZ4_decompress_safe(block.data(), out.data(), static_cast<int>(block.size()), static_cast<int>(size));
  if (n < 0) return std::unexpected(base::Error("the bookmark backup is damaged", {"the LZ4 block is malformed"}));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

base::Result<std::vector<ImportedBookmark>> read_bookmark_backup(const fs::path& file) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) return base::fail(file.string() + ": " + ec.message());
  // Refused before reading: a file past this cannot hold a backup the size cap allows.
  if (size > max_backup_file_bytes()) return base::fail("the bookmark backup is too large");
  auto bytes = base::read_file_limited(file, max_backup_file_bytes());
  if (!bytes) return std::unexpected(bytes.error());
  auto text = decompress_mozlz4(*bytes);
  if (!text) return std::unexpected(text.error());
  auto top = base::parse_json(*text, base::JsonLimits{0, kMaxBackupDepth, true});
  if (!top) return std::unexpected(damaged(top.error()));
  if (auto ok = check_backup_node(*top); !ok) return std::unexpected(damaged(ok.error()));
  static constexpr std::pair<std::string_view, const char*> kRoots[] = {{"bookmarksMenuFolder", "Bookmarks menu"},
                                                                        {"toolbarFolder", "Bookmarks toolbar"},
                                                                        {"unfiledBookmarksFolder", "Other bookmarks"},
                                                                        {"mobileFolder", "Mobile bookmarks"}};
  std::vector<ImportedBookmark> out;
  auto children = top->find("children");
  for (const auto& [root, title] : kRoots) {
    if (children == top->end()) break;
    for (const auto& c : *children) {
      if (str(c, "root") != root) continue;
      ImportedBookmark folder{title, {}, std::nullopt, 0};
      if (auto kids = c.find("children"); kids != c.end()) {
        for (const auto& k : *kids) {
          if (auto b = convert_backup(k)) folder.children.push_back(std::move(*b));
        }
      }
      if (!folder.children.empty()) out.push_back(std::move(folder));
      break;
    }
  }
  return out;
}

base::Result<HistoryRead> read_places_history(const fs::path& profile, const ReadRequest& req) {
  HistoryRead read;
  if (req.cancelled()) return std::unexpected(cancelled_error());
  fs::path file = profile / "places.sqlite";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return read;
  auto db = open_places(file, req);
  if (!db) return std::unexpected(is_firefox_source_damaged(db.error()) ? db.error()
                                                                        : db.error().wrapped("Quit Firefox and try again."));
  if (db->read_in_place()) read.warnings.push_back("Read while Firefox was running; the newest history may be missing.");
  int64_t since = 0;
  if (req.cutoff_ms) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
    since = *req.cutoff_ms > kMax / 1000 ? kMax : *req.cutoff_ms < kMin / 1000 ? kMin : *req.cutoff_ms * 1000;
  }
  auto stmt = db->connection().prepare(
      "SELECT p.url, p.title, v.visit_date, v.visit_type FROM moz_historyvisits v "
      "JOIN moz_places p ON v.place_id = p.id WHERE p.hidden = 0 AND v.visit_date >= ?1 "
      "ORDER BY v.visit_date DESC LIMIT ?2");
  if (!stmt) return std::unexpected(query_error(*db, req, stmt.error()));
  stmt->bind(1, since).bind(2, kVisitQueryLimit);
  for (int64_t row = 0;; ++row) {
    if (row % kCancelCheckRows == 0 && req.cancelled()) return std::unexpected(cancelled_error());
    auto more = stmt->step();
    if (!more) return std::unexpected(query_error(*db, req, more.error()));
    if (!*more) break;
    int64_t type = stmt->column_int64(3);
    int64_t date = stmt->column_int64(2);
    if (type == 4 || type == 7 || type == 8 || type == 9 || date <= 0) continue;
    read.visits.push_back(ImportedVisit{stmt->column_text(0), stmt->column_is_null(1) ? std::string() : stmt->column_text(1),
                                        type == 2 ? "typed" : "link", date / 1000});
  }
  cut_to_newest(read);
  return read;
}

base::Status read_firefox_source(const FirefoxLocation& location, const ReadRequest& req, ImportedData& out) {
  if (req.bookmarks) {
    auto places = read_places_bookmarks(location.profile_dir, req);
    if (req.cancelled()) return std::unexpected(cancelled_error());
    if (places) {
      for (auto& b : *places) out.bookmarks.push_back(std::move(b));
    } else {
      std::vector<fs::path> candidates;
      std::error_code ec;
      fs::directory_iterator it(location.profile_dir / "bookmarkbackups", ec);
      for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0 && name.substr(dot + 1) == "jsonlz4") candidates.push_back(it->path());
      }
      // Without a backup the places error ends the run: as it is when the file itself is at fault, since
      // quitting Firefox would not mend it.
      if (candidates.empty()) {
        if (is_firefox_source_damaged(places.error())) return std::unexpected(places.error());
        return std::unexpected(places.error().wrapped("Quit Firefox and try again."));
      }
      fs::path newest;
      std::optional<FileStamp> best;
      for (const auto& c : candidates) {
        FileStamp s = file_stamp(c);
        bool better = !best || (s.modified && (!best->modified || *s.modified > *best->modified)) ||
                      (s.modified == best->modified && s.name > best->name);
        if (better) {
          best = s;
          newest = c;
        }
      }
      auto backup = read_bookmark_backup(newest);
      if (!backup) return std::unexpected(backup.error());
      for (auto& b : *backup) out.bookmarks.push_back(std::move(b));
      out.warnings.push_back("Bookmarks came from Firefox's latest automatic backup.");
    }
  }
  if (req.history) {
    auto history = read_places_history(location.profile_dir, req);
    if (!history) return std::unexpected(history.error());
    append_history(out, std::move(*history));
  }
  return {};
}

}  // namespace quorvel::import
