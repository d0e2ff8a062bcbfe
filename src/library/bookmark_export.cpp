#include "library/bookmark_export.h"

#include <algorithm>

#include "base/files.h"
#include "chrome/helpers.h"
#include "library/bookmarks.h"
#include "url/predicates.h"

namespace quorvel::library {

namespace {

constexpr std::string_view kHeader =
    "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
    "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
    "<TITLE>Bookmarks</TITLE>\n"
    "<H1>Bookmarks</H1>\n"
    "<DL><p>\n";
constexpr std::string_view kListEnd = "</DL><p>\n";

std::string add_date(int64_t added_ms) { return std::to_string(std::max<int64_t>(added_ms, 0) / 1000); }

}  // namespace

std::string escape_bookmark_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void write_bookmark_html(const store::BookmarkNode& node, std::string& out, uint32_t level) {
  if (level > kMaxExportLevel) return;
  if (node.kind == "folder") {
    out += "<DT><H3 ADD_DATE=\"" + add_date(node.added_ms) + "\"";
    if (node.guid == "favorites") out += " PERSONAL_TOOLBAR_FOLDER=\"true\"";
    out += ">" + escape_bookmark_html(node.title) + "</H3>\n<DL><p>\n";
    for (const auto& child : node.children) write_bookmark_html(child, out, level + 1);
    out += kListEnd;
  } else if (node.kind == "url") {
    if (!node.url || !url::is_http_url(*node.url)) return;
    out += "<DT><A HREF=\"" + escape_bookmark_html(*node.url) + "\" ADD_DATE=\"" + add_date(node.added_ms) + "\">" +
           escape_bookmark_html(node.title) + "</A>\n";
  } else if (node.kind == "separator") {
    out += "<HR>\n";
  }
}

std::string bookmark_file_text(const store::BookmarkNode& root) {
  std::string out(kHeader);
  for (const auto& child : root.children) write_bookmark_html(child, out, 1);
  out += kListEnd;
  return out;
}

base::Status export_bookmark_file(store::Connection& conn, const std::filesystem::path& path) {
  auto tree = store::load_bookmark_tree(conn);
  if (!tree) return std::unexpected(tree.error());
  return base::write_file_atomic(path, bookmark_file_text(*tree));
}

void BookmarkExport::start() {
  host_.choose_export_file([weak = weak_from_this()](std::optional<std::filesystem::path> path) {
    auto self = weak.lock();
    if (!self || !path) return;  // gone meanwhile, or cancelled
    self->chosen(*path);
  });
}

void BookmarkExport::chosen(const std::filesystem::path& path) {
  // The dialog is asynchronous: the database is looked up now, not when it opened.
  const store::ProfileStore* db = host_.store();
  if (db == nullptr) {
    host_.post_to_chrome(chrome::post_toast(kDatabaseUnavailable, chrome::kToastError));
    return;
  }
  store::submit_db_query(
      *db, [path](store::Connection& c) { return export_bookmark_file(c, path); },
      [weak = weak_from_this()](store::ContextRef, base::Status done) {
        auto self = weak.lock();
        if (!self) return;
        self->host_.post_to_chrome(done ? chrome::post_toast(kBookmarksExported, chrome::kToastInfo)
                                        : chrome::post_toast(kBookmarksExportFailed, chrome::kToastError));
      });
}

}  // namespace quorvel::library
