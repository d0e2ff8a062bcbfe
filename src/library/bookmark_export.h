// The bookmark file export: the whole tree as one HTML file in the Netscape bookmark file format, written
// on the database thread through a temporary sibling that replaces the chosen file only once it is complete.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/ui_text.h"
#include "library/library_host.h"
#include "store/bookmarks.h"
#include "store/sqlite.h"

namespace quorvel::library {

inline constexpr std::string_view kBookmarksExported = base::ui_text("Bookmarks exported.");
inline constexpr std::string_view kBookmarksExportFailed = base::ui_text("Couldn't export bookmarks.");
// Items deeper than this level (the top-level folders are level 1) are left out with their subtree.
inline constexpr uint32_t kMaxExportLevel = 100;

// &, <, >, " and ' as "&amp;", "&lt;", "&gt;", "&quot;", "&#39;".
std::string escape_bookmark_html(std::string_view text);
// Appends one item at `level` and, for a folder, its subtree.
void write_bookmark_html(const store::BookmarkNode& node, std::string& out, uint32_t level);
// Header, each child of the root at level 1, trailer.
std::string bookmark_file_text(const store::BookmarkNode& root);
// Loads the tree and writes the file atomically (temporary sibling, fsync, rename).
base::Status export_bookmark_file(store::Connection& conn, const std::filesystem::path& path);

class BookmarkExport : public std::enable_shared_from_this<BookmarkExport> {
 public:
  static std::shared_ptr<BookmarkExport> create(LibraryHost& host) {
    return std::shared_ptr<BookmarkExport>(new BookmarkExport(host));
  }
  // Shows the save dialog; the rest happens in its callback.
  void start();

 private:
  explicit BookmarkExport(LibraryHost& host) : host_(host) {}
  void chosen(const std::filesystem::path& path);
  LibraryHost& host_;
};

}  // namespace quorvel::library
