// The core side of the bookmarks panel, the bookmark star and the bookmark-page shortcut: runs the decoded
// "bookmarks." commands as database jobs and answers with one "bookmarks" message carrying the whole tree.
// Main thread only; job replies reach it through the store's poster and are dropped when it is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/ui_text.h"
#include "library/library_host.h"
#include "store/bookmarks.h"

namespace quorvel::library {

inline constexpr std::string_view kDatabaseUnavailable = base::ui_text("Unavailable: couldn't open Quorvel's data file");
inline constexpr std::string_view kBookmarksReadFailed = "Couldn't read your bookmarks.";
inline constexpr std::string_view kBookmarksUpdateFailed = base::ui_text("Couldn't update your bookmarks.");
inline constexpr std::string_view kOpenAWebsite = base::ui_text("Open a website to bookmark it.");

// {"id","kind","title","url"?,"added_ms","favicon"?,"children"? (only when there is a child)}.
base::json bookmark_node_json(const store::BookmarkNode& node);

// The id of the first url node, in depth-first pre-order, whose url is `address` byte for byte.
std::optional<std::string> find_bookmark_id(const store::BookmarkNode& root, std::string_view address);

// The "bookmarks" message; it is not queued here.
base::json post_bookmark_tree(std::optional<uint32_t> req, const store::BookmarkNode& root,
                              std::optional<std::string> current_url, std::optional<std::string> created);
// The same message written straight as its compact JSON text (what every bookmark change sends: a tree of
// tens of thousands of nodes is not built as a JSON value first).
std::string bookmark_tree_message_text(std::optional<uint32_t> req, const store::BookmarkNode& root,
                                       const std::optional<std::string>& current_url,
                                       const std::optional<std::string>& created);

class BookmarkExport;

// The outcome of one of the five bookmark-changing jobs (add, remove, rename, move, new folder).
struct BookmarkJobDone {
  std::string op;  // names the operation in the failure report
  std::optional<uint32_t> req;
  base::Result<store::BookmarkNode> tree;
  std::optional<std::string> created;  // the id of the bookmark or folder the job made
};
// The outcome of "bookmark page" for the page at `url`.
struct PageBookmarked {
  std::string url;
  base::Result<store::BookmarkedUrl> saved;
};
// The outcome of the tree read behind "bookmarks.tree".
struct BookmarksTreeRead {
  std::optional<uint32_t> req;
  base::Result<store::BookmarkNode> tree;
};

class Bookmarks : public std::enable_shared_from_this<Bookmarks> {
 public:
  static std::shared_ptr<Bookmarks> create(LibraryHost& host);

  void handle_bookmarks_command(const base::json& command);
  void refresh_bookmark_tree(std::optional<uint32_t> req);
  void toggle_current_bookmark();
  // The toast of a failed job: the kind's message, or the general one with a line on standard error.
  void report_bookmark_failure(std::string_view label, const base::Error& error);

  // Main-thread ends of the jobs above, called with their outcomes.
  // The new tree with the active page's bookmark state; on failure the failure report and a fresh tree.
  void on_bookmark_job_done(BookmarkJobDone done);
  // The tree with `url` as the current page, focus back to the page, then "bookmarks.saved".
  void on_page_bookmarked(PageBookmarked done);
  // The tree, or "could not read bookmarks: ..." and the "unavailable" answer with the same request id.
  void on_bookmarks_tree_read(BookmarksTreeRead read);

 private:
  explicit Bookmarks(LibraryHost& host) : host_(host) {}
  void toast(std::string_view text, std::string_view level);
  std::optional<std::string> current_url();
  template <typename T>
  store::BookmarkReply<T> reply(std::move_only_function<void(Bookmarks&, base::Result<T>)> then);

  LibraryHost& host_;
  std::shared_ptr<BookmarkExport> export_;
};

}  // namespace quorvel::library
