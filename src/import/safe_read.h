// Reading other browsers' files without disturbing them. A database the other browser may hold open is
// copied, with its journal and write-ahead log, into a private folder and read there; only when copying
// fails is the original read in place, read-only and immutable. JSON files are read whole under a size cap
// and a nesting cap.
//
// Copies live in a per-user folder, ${XDG_CACHE_HOME:-~/.cache}/quorvel/import-copies (mode 0700): the
// system temporary folder is shared between users on Linux, and the runtime folder is often a small RAM disk
// that a large history would fill.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "store/sqlite.h"

namespace quorvel::import {

inline constexpr int kCopyAttempts = 3;
inline constexpr std::chrono::milliseconds kCopyRetryPause{300};
inline constexpr int64_t kLeftoverAgeSeconds = 3600;
inline constexpr std::uintmax_t kMaxJsonFileBytes = 67'108'864;
// A database (with its journal and write-ahead log) larger than this is not copied but read in place: a
// copy of a sparse or runaway file would write its whole size, once per attempt and per read.
inline constexpr std::uintmax_t kMaxCopyBytes = 2'147'483'648;
inline constexpr std::size_t kMaxJsonDepth = 320;

// Where copies are made: the cache folder's "import-copies"; nothing without a home folder.
std::optional<std::filesystem::path> import_copies_root();

// An open database of another browser. The copy folder (when there is one) is removed with everything in
// it when this is released.
class SourceDatabase {
 public:
  SourceDatabase(store::Connection conn, std::optional<std::filesystem::path> folder, bool in_place);
  SourceDatabase(SourceDatabase&&) noexcept;
  SourceDatabase& operator=(SourceDatabase&&) = delete;
  ~SourceDatabase();

  store::Connection& connection() { return conn_; }
  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  bool read_in_place() const { return in_place_; }

 private:
  store::Connection conn_;
  std::optional<std::filesystem::path> folder_;
  bool in_place_ = false;
};

struct CopyOptions {
  std::optional<std::filesystem::path> root;  // default: import_copies_root()
  std::function<void(std::chrono::milliseconds)> sleep;  // default: this thread sleeps
};

// When both the copies and the in-place read fail, `failure_code` (when given) gets the primary SQLite
// code of the in-place failure (SQLITE_OK when it was not SQLite's): SQLITE_CORRUPT or SQLITE_NOTADB
// there means the file itself is damaged, not held by its browser.
base::Result<SourceDatabase> copy_locked_database(const std::filesystem::path& db, const CopyOptions& options = {},
                                                  int* failure_code = nullptr);

// Removes copy folders an earlier run left behind: only directories (never links or files) owned by this
// user, named with one of the import prefixes and older than an hour. `root` defaults to import_copies_root().
void remove_import_copies(const std::optional<std::filesystem::path>& root = std::nullopt);

// The faults of a JSON file itself, as error messages: over the size cap, over the nesting cap, and
// anything else wrong with its text (the parser's or the shape's error is its cause). Other errors come
// from the file system.
inline constexpr std::string_view kJsonFileTooLarge = "the file is too large";
inline constexpr std::string_view kJsonFileTooDeep = "the file is nested too deeply";
inline constexpr std::string_view kJsonFileDamaged = "the file is damaged";

// The "roots" member of a Chromium-family bookmark file (empty when absent; a repeated "roots" fails).
using BookmarksFile = base::json;
base::Result<BookmarksFile> read_bookmarks_file(const std::filesystem::path& path);
base::Result<base::json> read_json_value_file(const std::filesystem::path& path);

// Fails with "the file is nested too deeply" once open arrays and objects exceed `max_depth` (brackets
// inside strings do not count).
base::Status check_json_depth(std::string_view text, std::size_t max_depth);

// 50000 -> "50,000".
std::string format_count(uint64_t n);

}  // namespace quorvel::import
