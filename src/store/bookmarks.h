// The bookmark tree of a profile: two fixed roots ("favorites" and "other"), folders, addresses and
// separators, at most 50,000 rows and 100 levels. Every change re-reads the whole tree so the chrome always
// redraws from the stored state. Refusals are BookmarkError values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/db_thread.h"
#include "store/sqlite.h"
#include "store/stored_values.h"

namespace quorvel::store {

inline constexpr int64_t kMaxBookmarkRows = 50'000;
inline constexpr uint32_t kMaxBookmarkLevel = 100;
inline constexpr std::size_t kMaxBookmarkIconBytes = 32'768;
// The walks up and down the tree stop after this many steps, even in a damaged table with a cycle.
inline constexpr int kBookmarkWalkLimit = 101;

struct BookmarkNode {
  std::string guid;
  std::string kind;  // "folder", "url" or "separator"
  std::string title;
  std::optional<std::string> url;
  std::optional<std::string> icon;  // a "data:image/" URL, only on addresses directly in the favorites bar
  int64_t added_ms = 0;
  std::vector<BookmarkNode> children;
};

// 16 lower-case hexadecimal digits from 8 random bytes.
base::Result<std::string> new_bookmark_guid();
// "other", "favorites", or 16 ASCII hexadecimal digits of either case.
bool is_valid_bookmark_guid(std::string_view guid);

base::Result<std::vector<std::string>> list_bookmark_children(Connection& conn, const std::string& parent);
base::Status write_bookmark_positions(Connection& conn, const std::vector<std::string>& guids);
// Puts `guid` at `index` among the children of `parent` (last when absent or past the end) and renumbers.
base::Status place_bookmark(Connection& conn, const std::string& parent, const std::string& guid,
                            std::optional<uint32_t> index);
base::Status renumber_bookmark_folder(Connection& conn, const std::string& parent);
base::Result<std::string> bookmark_parent(Connection& conn, const std::string& guid);
base::Status ensure_bookmark_folder(Connection& conn, const std::string& guid);
// A root is at level 1.
base::Result<uint32_t> bookmark_folder_depth(Connection& conn, const std::string& guid);
// Inserts one item (no transaction of its own) and returns its guid.
base::Result<std::string> insert_bookmark(Connection& conn, const std::string& parent, std::optional<uint32_t> index,
                                          std::string_view kind, const std::string& title,
                                          const std::optional<std::string>& url);
// Bookmarks one address in its own transaction; returns the new guid.
base::Result<std::string> add_bookmark(Connection& conn, const std::string& parent, std::optional<uint32_t> index,
                                       std::string_view title, std::string_view url);
// The synthetic root ("root") whose children are the two roots; items below level 100 are not shown.
base::Result<BookmarkNode> load_bookmark_tree(Connection& conn);

struct CreatedBookmarkFolder {
  std::string guid;
  BookmarkNode tree;
};
struct AddedBookmark {
  std::string guid;
  BookmarkNode tree;
};
struct BookmarkedUrl {
  std::string guid;
  bool created = false;
  BookmarkNode tree;
};

// The operations behind the bookmark commands, each ending with the re-read tree.
base::Result<CreatedBookmarkFolder> create_bookmark_folder(Connection& conn, const std::string& parent,
                                                           std::string_view name);
base::Result<BookmarkedUrl> bookmark_url(Connection& conn, std::string_view address, std::string_view title);
base::Result<BookmarkNode> rename_bookmark(Connection& conn, const std::string& guid, std::string_view title);
base::Result<BookmarkNode> move_bookmark(Connection& conn, const std::string& guid, const std::string& new_parent,
                                         uint32_t index);
base::Result<BookmarkNode> delete_bookmark(Connection& conn, const std::string& guid);

// Job forms: each runs on the database thread and posts exactly one outcome.
template <typename T>
using BookmarkReply = std::move_only_function<void(ContextRef, base::Result<T>)>;
void create_bookmark_folder_job(const ProfileStore& store, std::string parent, std::string name,
                                BookmarkReply<CreatedBookmarkFolder> then);
// add_bookmark and, when it succeeded, the tree read in the same job; the first failure is the outcome (a
// stored bookmark whose tree read failed stays stored).
void add_bookmark_job(const ProfileStore& store, std::string parent, std::optional<uint32_t> index,
                      std::string title, std::string url, BookmarkReply<AddedBookmark> then);
void bookmark_url_job(const ProfileStore& store, std::string address, std::string title,
                      BookmarkReply<BookmarkedUrl> then);
void rename_bookmark_job(const ProfileStore& store, std::string guid, std::string title,
                         BookmarkReply<BookmarkNode> then);
void move_bookmark_job(const ProfileStore& store, std::string guid, std::string new_parent, uint32_t index,
                       BookmarkReply<BookmarkNode> then);
void delete_bookmark_job(const ProfileStore& store, std::string guid, BookmarkReply<BookmarkNode> then);

}  // namespace quorvel::store
