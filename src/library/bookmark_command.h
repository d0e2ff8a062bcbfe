// The chrome's "bookmarks." commands as values: decoding and the argument checks. A command that fails
// either is malformed and is dropped with one line on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "base/json.h"

namespace quorvel::library {

inline constexpr std::size_t kMaxBookmarkTitleBytes = 2048;
inline constexpr std::size_t kMaxBookmarkTitleChars = 512;
inline constexpr std::size_t kMaxBookmarkUrlBytes = 2048;

namespace bookmark_cmd {
struct Export {};
struct Tree {
  std::optional<uint32_t> req;
};
struct Add {
  std::string url;
  std::string title;
  std::string parent = "other";
  std::optional<uint32_t> index;
};
struct ToggleCurrent {};
struct Remove {
  std::string id;
};
struct Rename {
  std::string id;
  std::string title;
};
struct Move {
  std::string id;
  std::string parent;
  uint32_t index = 0;
};
struct NewFolder {
  std::string parent;
  std::string title;
  std::optional<uint32_t> req;
};
}  // namespace bookmark_cmd

using BookmarkCommand = std::variant<bookmark_cmd::Export, bookmark_cmd::Tree, bookmark_cmd::Add,
                                     bookmark_cmd::ToggleCurrent, bookmark_cmd::Remove, bookmark_cmd::Rename,
                                     bookmark_cmd::Move, bookmark_cmd::NewFolder>;

// Decodes the command and checks its arguments: texts trimmed of Unicode white space at both ends, titles
// at most 2048 bytes and 512 characters, addresses at most 2048 bytes, ids that is_valid_bookmark_guid
// takes. The trimmed texts are what the command carries.
base::Result<BookmarkCommand> decode_bookmarks_command(const base::json& command);

inline constexpr std::string_view kMalformedBookmarksCommand = "ignored bookmarks command: malformed";

}  // namespace quorvel::library
