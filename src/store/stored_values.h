// The stored forms of a web address, a title, a time stamp and a substring search pattern, and the
// refusals of the bookmark operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/utf8.h"

namespace quorvel::store {

inline constexpr std::size_t kMaxStoredUrlBytes = 2048;
inline constexpr std::size_t kMaxStoredTitleChars = 512;

enum class BookmarkError : uint8_t {
  NotWebUrl,
  TooLong,
  Full,
  NoSuchFolder,
  NoSuchItem,
  Root,
  IntoItself,
  TooDeep,
  EmptyFolderName,
};

// The user-facing text ("Only web addresses (http or https) can be bookmarked.", ...).
std::string_view bookmark_error_message(BookmarkError e);
// The variant name ("NotWebUrl").
std::string_view bookmark_error_name(BookmarkError e);
// An error whose message is the display text.
base::Error bookmark_error(BookmarkError e);
inline std::unexpected<base::Error> fail(BookmarkError e) { return std::unexpected(bookmark_error(e)); }
// The variant an error was made from, if any.
std::optional<BookmarkError> as_bookmark_error(const base::Error& error);

// Trimmed, parsed as an absolute URL, http or https with a non-empty host, user name and password removed,
// at most 2048 bytes before and after; query and fragment unchanged.
base::Result<std::string> normalize_stored_url(std::string_view address);

// Runs of Unicode white space become one space, ends trimmed, cut to 512 characters. Reads no more than
// about 2048 bytes of words however long the text is.
std::string join_words(std::string_view text);

// Wall-clock milliseconds since the Unix epoch; 0 when the clock reads earlier than the epoch.
int64_t stored_now_ms();

// "%" + text with '%', '_' and '\' escaped by '\' + "%", for "LIKE ? ESCAPE '\'".
std::string like_contains_pattern(std::string_view text);

// The Unicode White_Space property.
using base::is_unicode_white_space;

// Unicode's full lower-case mapping of UTF-8 text, without language-specific rules.
std::string unicode_lower(std::string_view s);

}  // namespace quorvel::store
