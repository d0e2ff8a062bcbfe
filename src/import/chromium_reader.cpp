#include "import/chromium_reader.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/strings.h"

namespace quorvel::import {

namespace fs = std::filesystem;

namespace {

constexpr double kArcEpochOffsetS = 978'307'200.0;

int64_t chromium_time_ms(int64_t t) { return t > kChromiumEpochOffsetUs ? (t - kChromiumEpochOffsetUs) / 1000 : 0; }

int64_t date_added_ms(const base::json& node) {
  auto it = node.find("date_added");
  if (it == node.end() || !it->is_string()) return 0;
  std::string_view s = base::trim_ascii_isspace(it->get_ref<const std::string&>());
  if (s.starts_with('+')) s.remove_prefix(1);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return 0;
  return chromium_time_ms(v);
}

std::string string_member(const base::json& node, std::string_view key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t arc_time_ms(const base::json& item) {
  auto it = item.find("createdAt");
  if (it == item.end() || !it->is_number()) return 0;
  double ms = (it->get<double>() + kArcEpochOffsetS) * 1000.0;
  if (!std::isfinite(ms) || ms <= 0 || ms >= 1e15) return 0;
  return static_cast<int64_t>(ms);
}

bool only_white_space(std::string_view s) { return base::trim_ascii_isspace(s).empty(); }

struct ArcSidebarWalk {
  std::unordered_map<std::string, const base::json*> items;
  std::unordered_set<std::string> visited;
};

std::vector<ImportedBookmark> read_arc_children(ArcSidebarWalk& walk, const base::json& item, uint32_t depth) {
  std::vector<ImportedBookmark> out;
  if (depth > kMaxArcDepth) return out;
  auto ids = item.find("childrenIds");
  if (ids == item.end() || !ids->is_array()) return out;
  for (const auto& id : *ids) {
    if (!id.is_string()) continue;
    if (walk.visited.size() >= kMaxArcVisitedIds) continue;
    const std::string& key = id.get_ref<const std::string&>();
    if (!walk.visited.insert(key).second) continue;
    auto found = walk.items.find(key);
    if (found == walk.items.end()) continue;
    const base::json& child = *found->second;
    std::string title = string_member(child, "title");
    auto data = child.find("data");
    bool data_object = data != child.end() && data->is_object();
    if (data_object && data->contains("tab")) {
      const base::json& tab = (*data)["tab"];
      if (!tab.is_object()) continue;
      auto url = tab.find("savedURL");
      if (url == tab.end() || !url->is_string()) continue;
      if (only_white_space(title)) title = string_member(tab, "savedTitle");
      out.push_back(ImportedBookmark{title, {}, url->get<std::string>(), arc_time_ms(child)});
    } else if (data_object && !data->empty() && !data->contains("list")) {
      continue;
    } else {
      if (only_white_space(title)) continue;
      out.push_back(ImportedBookmark{title, read_arc_children(walk, child, depth + 1), std::nullopt, arc_time_ms(child)});
    }
  }
  return out;
}

bool is_pinned_marker(const base::json& v) {
  return (v.is_string() && v.get_ref<const std::string&>() == "pinned") || (v.is_object() && v.contains("pinned"));
}

std::string trim_title(const std::string& s) { return std::string(base::trim_ascii_isspace(s)); }

}  // namespace

std::vector<fs::path> chromium_bookmark_files(const fs::path& profile) {
  std::vector<fs::path> out;
  for (auto name : {"Bookmarks", "AccountBookmarks"}) {
    std::error_code ec;
    if (fs::is_regular_file(profile / name, ec)) out.push_back(profile / name);
  }
  return out;
}

bool meta_info_flag(const base::json& node, std::string_view flag) {
  auto meta = node.find("meta_info");
  if (meta == node.end() || !meta->is_object()) return false;
  auto v = meta->find(flag);
  if (v == meta->end()) return false;
  return (v->is_string() && v->get_ref<const std::string&>() == "true") || (v->is_boolean() && v->get<bool>());
}

std::vector<ImportedBookmark> read_chromium_children(const base::json& node, uint32_t depth) {
  std::vector<ImportedBookmark> out;
  if (!node.is_object()) return out;
  auto children = node.find("children");
  if (children == node.end() || !children->is_array()) return out;
  for (const auto& c : *children) {
    if (auto b = read_chromium_node(c, depth + 1)) out.push_back(std::move(*b));
  }
  return out;
}

std::optional<ImportedBookmark> read_chromium_node(const base::json& node, uint32_t depth) {
  if (!node.is_object()) return std::nullopt;
  int64_t added = date_added_ms(node);
  auto type = node.find("type");
  if (type == node.end() || !type->is_string()) return std::nullopt;
  const std::string& t = type->get_ref<const std::string&>();
  if (t == "folder") {
    if (depth > kMaxBookmarkDepth || meta_info_flag(node, "Speeddial") || meta_info_flag(node, "Trash") ||
        meta_info_flag(node, "trash")) {
      return std::nullopt;
    }
    return ImportedBookmark{string_member(node, "name"), read_chromium_children(node, depth), std::nullopt, added};
  }
  if (t == "url") return ImportedBookmark{string_member(node, "name"), {}, string_member(node, "url"), added};
  return std::nullopt;
}

std::optional<ImportedBookmark> read_arc_sidebar(const base::json& sidebar) {
  if (!sidebar.is_object()) return std::nullopt;
  auto sb = sidebar.find("sidebar");
  if (sb == sidebar.end() || !sb->is_object()) return std::nullopt;
  auto containers = sb->find("containers");
  if (containers == sb->end() || !containers->is_array()) return std::nullopt;
  const base::json* data = nullptr;
  for (std::size_t i = 0; i < containers->size(); ++i) {
    const auto& c = (*containers)[i];
    if (c.is_object() && c.contains("global")) {
      if (i + 1 < containers->size()) data = &(*containers)[i + 1];
      break;
    }
  }
  if (!data || !data->is_object()) return std::nullopt;
  ArcSidebarWalk walk;
  if (auto items = data->find("items"); items != data->end() && items->is_array()) {
    for (const auto& item : *items) {
      if (!item.is_object()) continue;
      auto id = item.find("id");
      if (id != item.end() && id->is_string()) walk.items[id->get<std::string>()] = &item;  // later wins
    }
  }
  std::vector<ImportedBookmark> spaces_out;
  auto spaces = data->find("spaces");
  if (spaces != data->end() && spaces->is_array()) {
    std::size_t number = 0;
    for (const auto& space : *spaces) {
      if (!space.is_object()) continue;
      ++number;
      std::string title = trim_title(string_member(space, "title"));
      if (title.empty()) title = "Space " + std::to_string(number);
      auto list = space.find("containerIDs");
      if (list == space.end()) list = space.find("newContainerIDs");
      if (list == space.end() || !list->is_array()) continue;
      std::size_t i = 0;
      while (i < list->size() && !is_pinned_marker((*list)[i])) ++i;
      if (i + 1 >= list->size() || !(*list)[i + 1].is_string() || walk.items.empty()) continue;
      auto pinned = walk.items.find((*list)[i + 1].get<std::string>());
      if (pinned == walk.items.end()) continue;
      auto children = read_arc_children(walk, *pinned->second, 0);
      if (children.empty()) continue;
      spaces_out.push_back(ImportedBookmark{title, std::move(children), std::nullopt, arc_time_ms(space)});
    }
  }
  if (spaces_out.empty()) return std::nullopt;
  return ImportedBookmark{"Arc sidebar", std::move(spaces_out), std::nullopt, 0};
}

base::Result<HistoryRead> read_chromium_history(const fs::path& profile, std::string_view browser_label,
                                                const ReadRequest& req) {
  HistoryRead read;
  if (req.cancelled()) return std::unexpected(cancelled_error());
  fs::path file = profile / "History";
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return read;
  int code = SQLITE_OK;
  auto db = copy_locked_database(file, req.copy, &code);
  const std::string damaged = base::fill_placeholders("{0}'s History file is damaged and can't be read.", {browser_label});
  if (!db && source_file_damaged(req, code)) return std::unexpected(db.error().wrapped(damaged));
  if (!db) return std::unexpected(db.error().wrapped(base::fill_placeholders("Quit {0} and try again.", {browser_label})));
  auto query_error = [&](base::Error e) {
    return source_file_damaged(req, db->connection().last_failure_code()) ? std::move(e).wrapped(damaged) : e;
  };
  if (db->read_in_place()) {
    read.warnings.push_back(
        base::fill_placeholders("Read while {0} was running; the newest history may be missing.", {browser_label}));
  }
  int64_t since = 0;
  if (req.cutoff_ms) {
    if (*req.cutoff_ms > (std::numeric_limits<int64_t>::max() - kChromiumEpochOffsetUs) / 1000) {
      since = std::numeric_limits<int64_t>::max();
    } else if (*req.cutoff_ms < (std::numeric_limits<int64_t>::min() + kChromiumEpochOffsetUs) / 1000) {
      since = std::numeric_limits<int64_t>::min();
    } else {
      since = *req.cutoff_ms * 1000 + kChromiumEpochOffsetUs;
    }
  }
  auto stmt = db->connection().prepare(
      "SELECT urls.url, urls.title, visits.visit_time, visits.transition FROM visits "
      "JOIN urls ON visits.url = urls.id WHERE urls.hidden = 0 AND visits.visit_time >= ?1 "
      "ORDER BY visits.visit_time DESC LIMIT ?2");
  if (!stmt) return std::unexpected(query_error(stmt.error()));
  stmt->bind(1, since).bind(2, kVisitQueryLimit);
  for (int64_t row = 0;; ++row) {
    if (row % kCancelCheckRows == 0 && req.cancelled()) return std::unexpected(cancelled_error());
    auto more = stmt->step();
    if (!more) return std::unexpected(query_error(more.error()));
    if (!*more) break;
    if (stmt->column_type(0) != SQLITE_TEXT || (!stmt->column_is_null(1) && stmt->column_type(1) != SQLITE_TEXT) ||
        stmt->column_type(2) != SQLITE_INTEGER || stmt->column_type(3) != SQLITE_INTEGER) {
      return base::fail("a history row could not be read");
    }
    int64_t visit_time = stmt->column_int64(2);
    int64_t core = stmt->column_int64(3) & 0xFF;
    if (core == 3 || core == 4 || core == 8 || visit_time <= kChromiumEpochOffsetUs) continue;
    read.visits.push_back(ImportedVisit{stmt->column_text(0), stmt->column_is_null(1) ? std::string() : stmt->column_text(1),
                                        core == 1 ? "typed" : "link", chromium_time_ms(visit_time)});
  }
  cut_to_newest(read);
  return read;
}

base::Status read_chromium_source(const ImportSource& source, const ChromiumLocation& location,
                                  const ReadRequest& req, ImportedData& out) {
  if (req.bookmarks) {
    std::optional<ImportedBookmark> arc;
    if (location.sidebar) {
      auto sidebar = read_with_retry(req, [&] { return read_json_value_file(*location.sidebar); });
      if (req.cancelled()) return std::unexpected(cancelled_error());
      if (sidebar) {
        arc = read_arc_sidebar(*sidebar);
      } else {
        std::fprintf(stderr, "import: Arc sidebar unreadable: %s\n", sidebar.error().to_string().c_str());
        out.warnings.push_back("Arc's pinned tabs couldn't be read.");
      }
    }
    std::vector<ImportedBookmark> groups[5];  // bookmark_bar, other, synced, unsorted, userRoot
    for (const auto& file : chromium_bookmark_files(location.profile_dir)) {
      if (req.cancelled()) return std::unexpected(cancelled_error());
      auto roots = read_with_retry(req, [&] { return read_bookmarks_file(file); });
      if (!roots) {
        auto fault = json_file_fault(roots.error(), source.browser_label, file.filename().string());
        return std::unexpected(fault ? std::move(*fault) : roots.error());
      }
      auto take = [&](const base::json& parent, const char* name, std::vector<ImportedBookmark>& group) {
        auto it = parent.find(name);
        if (it == parent.end()) return;
        auto nodes = read_chromium_children(*it, 0);
        group.insert(group.end(), std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end()));
      };
      take(*roots, "bookmark_bar", groups[0]);
      take(*roots, "other", groups[1]);
      take(*roots, "synced", groups[2]);
      if (auto custom = roots->find("custom_root"); custom != roots->end() && custom->is_object()) {
        take(*custom, "unsorted", groups[3]);
        take(*custom, "userRoot", groups[4]);
      }
    }
    if (arc) out.bookmarks.push_back(std::move(*arc));
    static constexpr const char* kTitles[5] = {"Bookmarks bar", nullptr, "Mobile bookmarks", "Unsorted bookmarks",
                                               "My folders"};
    for (int g = 0; g < 5; ++g) {
      if (groups[g].empty()) continue;
      if (!kTitles[g]) {
        for (auto& n : groups[g]) out.bookmarks.push_back(std::move(n));
      } else {
        out.bookmarks.push_back(ImportedBookmark{kTitles[g], std::move(groups[g]), std::nullopt, 0});
      }
    }
    if (source.hint) out.warnings.push_back(*source.hint);
  }
  if (req.history) {
    auto history = read_chromium_history(location.profile_dir, source.browser_label, req);
    if (!history) return std::unexpected(history.error());
    append_history(out, std::move(*history));
  }
  return {};
}

}  // namespace quorvel::import
