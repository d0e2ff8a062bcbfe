#include "import/safari_reader.h"

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "base/files.h"

namespace quorvel::import {

namespace fs = std::filesystem;

namespace {

constexpr double kSafariEpochOffsetS = 978'307'200.0;

struct PlistFree {
  void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};

std::string string_at(plist_t dict, const char* key) {
  plist_t v = plist_dict_get_item(dict, key);
  if (!v || plist_get_node_type(v) != PLIST_STRING) return {};
  uint64_t len = 0;
  const char* p = plist_get_string_ptr(v, &len);
  return p ? std::string(p, len) : std::string();
}

bool omitted(plist_t dict) {
  plist_t v = plist_dict_get_item(dict, "ShouldOmitFromUI");
  if (!v || plist_get_node_type(v) != PLIST_BOOLEAN) return false;
  uint8_t b = 0;
  plist_get_bool_val(v, &b);
  return b != 0;
}

std::optional<ImportedBookmark> convert_node(plist_t node, uint32_t depth);

std::vector<ImportedBookmark> convert_children(plist_t dict, uint32_t depth) {
  std::vector<ImportedBookmark> out;
  plist_t children = plist_dict_get_item(dict, "Children");
  if (!children || plist_get_node_type(children) != PLIST_ARRAY) return out;
  uint32_t n = plist_array_get_size(children);
  for (uint32_t i = 0; i < n; ++i) {
    plist_t c = plist_array_get_item(children, i);
    if (!c || plist_get_node_type(c) != PLIST_DICT) continue;
    if (auto b = convert_node(c, depth + 1)) out.push_back(std::move(*b));
  }
  return out;
}

std::optional<ImportedBookmark> convert_node(plist_t node, uint32_t depth) {
  if (omitted(node)) return std::nullopt;
  std::string type = string_at(node, "WebBookmarkType");
  if (type == "WebBookmarkTypeLeaf") {
    std::string title;
    if (plist_t uri = plist_dict_get_item(node, "URIDictionary"); uri && plist_get_node_type(uri) == PLIST_DICT) {
      title = string_at(uri, "title");
    }
    return ImportedBookmark{title, {}, string_at(node, "URLString"), 0};
  }
  if (type != "WebBookmarkTypeList" || depth > kMaxBookmarkDepth) return std::nullopt;
  std::string title = string_at(node, "Title");
  if (title == "com.apple.ReadingList") return std::nullopt;
  return ImportedBookmark{title, convert_children(node, depth), std::nullopt, 0};
}

}  // namespace

base::Result<std::vector<ImportedBookmark>> read_safari_bookmarks(const fs::path& library) {
  std::vector<ImportedBookmark> out;
  fs::path file = library / "Bookmarks.plist";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return out;
  const char* kError = "Safari's bookmarks file could not be read";
  auto bytes = base::read_file_limited(file, std::numeric_limits<uint32_t>::max());
  if (!bytes) return std::unexpected(bytes.error().wrapped(kError));
  plist_t raw = nullptr;
  plist_from_memory(bytes->data(), static_cast<uint32_t>(bytes->size()), &raw);
  if (!raw) return std::unexpected(base::Error(kError, {"not a property list"}));
  std::unique_ptr<void, PlistFree> root(raw);
  if (plist_get_node_type(raw) != PLIST_DICT) return out;
  for (auto& node : convert_children(raw, 0)) {
    if (node.url) {
      out.push_back(std::move(node));
      continue;
    }
    if (node.title == "BookmarksMenu") node.title = "Bookmarks menu";
    else if (node.title == "BookmarksBar") node.title = "Favorites";
    if (!node.children.empty()) out.push_back(std::move(node));
  }
  return out;
}

base::Result<HistoryRead> read_safari_history(const std::vector<fs::path>& files, const ReadRequest& req) {
  HistoryRead read;
  if (req.cancelled()) return std::unexpected(cancelled_error());
  double since = req.cutoff_ms ? static_cast<double>(*req.cutoff_ms) / 1000.0 - kSafariEpochOffsetS
                               : -std::numeric_limits<double>::max();
  bool warned = false;
  for (const auto& file : files) {
    if (req.cancelled()) return std::unexpected(cancelled_error());
    auto db = copy_locked_database(file, req.copy);
    if (!db) return std::unexpected(db.error().wrapped("Quit Safari and try again."));
    if (db->read_in_place() && !warned) {
      read.warnings.push_back("Read while Safari was running; the newest history may be missing.");
      warned = true;
    }
    auto stmt = db->connection().prepare(
        "SELECT i.url, v.title, v.visit_time FROM history_visits v JOIN history_items i ON v.history_item = i.id "
        "WHERE v.redirect_destination IS NULL AND v.load_successful = 1 AND v.visit_time >= ?1 "
        "ORDER BY v.visit_time DESC LIMIT ?2");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, since).bind(2, kVisitQueryLimit);
    for (;;) {
      auto more = stmt->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      double ms = (stmt->column_double(2) + kSafariEpochOffsetS) * 1000.0;
      if (!(ms > 0 && ms < 1e15)) continue;
      read.visits.push_back(ImportedVisit{stmt->column_text(0), stmt->column_is_null(1) ? std::string() : stmt->column_text(1),
                                          "link", static_cast<int64_t>(ms)});
    }
  }
  if (read.visits.size() > 1) {
    std::stable_sort(read.visits.begin(), read.visits.end(),
                     [](const ImportedVisit& a, const ImportedVisit& b) { return a.visited_ms > b.visited_ms; });
  }
  cut_to_newest(read);
  return read;
}

base::Status read_safari_source(const SafariLocation& location, const ReadRequest& req, ImportedData& out) {
  if (req.bookmarks) {
    auto bookmarks = read_safari_bookmarks(location.library_dir);
    if (!bookmarks) return std::unexpected(bookmarks.error());
    for (auto& b : *bookmarks) out.bookmarks.push_back(std::move(b));
  }
  if (req.history) {
    auto history = read_safari_history(location.history_files, req);
    if (!history) return std::unexpected(history.error());
    append_history(out, std::move(*history));
  }
  return {};
}

}  // namespace quorvel::import
