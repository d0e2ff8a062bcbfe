/*
 * Turns addresses, titles, search text and clock readings into the forms the database keeps or
 * compares, and maps bookmark refusals to fixed texts and back. Text is walked one code point at a
 * time through next_char, which trimming and word joining share. Address checks end in a
 * BookmarkError, whose message as_bookmark_error can later match to recover the variant.
 */
#include "store/stored_values.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>

#include "base/time.h"
#include "base/ui_text.h"
#include "url/url.h"

namespace quorvel::store {

namespace {

struct BookmarkErrorText {
  std::string_view name;
  std::string_view message;
};

// Indexed by the numeric value of BookmarkError, so the order must match the enum: Full is 2 and
// finds the third entry. Messages must also differ from one another, since as_bookmark_error
// searches by text.
constexpr std::array<BookmarkErrorText, 9> kBookmarkErrors{{
    {"NotWebUrl", base::ui_text("Only web addresses (http or https) can be bookmarked.")},
    {"TooLong", base::ui_text("That address is too long to bookmark.")},
    {"Full", base::ui_text("Bookmarks are full. Delete some to add more.")},
    {"NoSuchFolder", base::ui_text("That folder no longer exists.")},
    {"NoSuchItem", base::ui_text("That bookmark no longer exists.")},
    {"Root", base::ui_text("Favorites and Bookmarks can't be changed.")},
    {"IntoItself", base::ui_text("A folder can't be moved into itself.")},
    {"TooDeep", base::ui_text("Folders can't be nested that deeply.")},
    {"EmptyFolderName", base::ui_text("Folder names can't be empty.")},
}};

// One code point at `i` (advanced past it); an invalid byte counts as one character of its own.
char32_t next_char(std::string_view s, std::size_t& i, bool& valid) {
  int32_t pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  valid = c >= 0;
  // `valid` lets callers tell a real U+FFFD in the text from one substituted for a bad byte.
  return valid ? static_cast<char32_t>(c) : 0xFFFD;
}

}  // namespace

std::string_view bookmark_error_message(BookmarkError e) { return kBookmarkErrors[static_cast<int>(e)].message; }
std::string_view bookmark_error_name(BookmarkError e) { return kBookmarkErrors[static_cast<int>(e)].name; }
base::Error bookmark_error(BookmarkError e) { return base::Error(std::string(bookmark_error_message(e))); }

std::optional<BookmarkError> as_bookmark_error(const base::Error& error) {
  // An error with causes is never taken for a refusal, even if its own message matches.
  if (!error.causes.empty()) return std::nullopt;
  for (std::size_t i = 0; i < kBookmarkErrors.size(); ++i) {
    if (error.message == kBookmarkErrors[i].message) return static_cast<BookmarkError>(i);
  }
  return std::nullopt;
}

namespace {

std::string_view trim_white_space(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t i = start;
    bool valid;
    char32_t c = next_char(s, i, valid);
    if (!valid || !is_unicode_white_space(c)) break;
    start = i;
  }
  // UTF-8 is read forwards only, so the end is found by moving it past each character that is not
  // white space. For " a b " the start is 1 and the end goes to 2, then 4, giving "a b"; text of
  // white space alone gives an empty view.
  std::size_t end = start;
  for (std::size_t i = start; i < s.size();) {
    bool valid;
    char32_t c = next_char(s, i, valid);
    if (!valid || !is_unicode_white_space(c)) end = i;
  }
  return s.substr(start, end - start);
}

}  // namespace

base::Result<std::string> normalize_stored_url(std::string_view address) {
  std::string_view trimmed = trim_white_space(address);
  // Checked after trimming, so surrounding white space does not count, and before parsing, so an
  // oversized address is never parsed.
  if (trimmed.size() > kMaxStoredUrlBytes) return fail(BookmarkError::TooLong);
  auto parsed = url::Url::parse(trimmed);
  if (!parsed) return fail(BookmarkError::NotWebUrl);
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return fail(BookmarkError::NotWebUrl);
  if (!parsed->has_host() || parsed->host_serialized().empty()) return fail(BookmarkError::NotWebUrl);
  // The serialisation without user name and password.
  std::string out;
  out.reserve(parsed->href().size());
  out += parsed->scheme();
  out += "://";
  out += parsed->host_serialized();
  if (auto port = parsed->port_number()) {
    out += ':';
    out += std::to_string(*port);
  }
  out += parsed->pathname();
  if (auto q = parsed->query()) {
    out += '?';
    out += *q;
  }
  if (auto f = parsed->fragment()) {
    out += '#';
    out += *f;
  }
  // Parsing can lengthen an address, for example when a space in the path becomes "%20", so the
  // limit is checked again on the result.
  if (out.size() > kMaxStoredUrlBytes) return fail(BookmarkError::TooLong);
  return out;
}

std::string join_words(std::string_view text) {
  // 2049 bytes hold at least 513 characters, so stopping there gives the same result as the full join.
  constexpr std::size_t kEnoughBytes = 2048;
  std::string joined;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size() && joined.size() <= kEnoughBytes;) {
    std::size_t start = i;
    bool valid;
    char32_t c = next_char(text, i, valid);
    if (valid && is_unicode_white_space(c)) {
      in_word = false;
      continue;
    }
    // The separator is written only when a new word starts after an earlier one, so leading and
    // trailing white space add nothing.
    if (!in_word && !joined.empty()) joined += ' ';
    in_word = true;
    joined.append(text.substr(start, i - start));
  }
  // Walks whole characters to find the byte offset of the cut, so no character is split: 600
  // two-byte letters are cut at byte 1024, after 512 of them.
  std::size_t chars = 0, i = 0;
  while (i < joined.size() && chars < kMaxStoredTitleChars) {
    bool valid;
    next_char(joined, i, valid);
    ++chars;
  }
  joined.resize(i);
  return joined;
}

int64_t stored_now_ms() {
  int64_t now = base::now_ms();
  return now < 0 ? 0 : now;
}

std::string like_contains_pattern(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    // The backslash must be escaped as well, since it is the escape character: "5%_" becomes
    // "%5\%\_%". Working byte by byte is sound because these ASCII values never occur inside a
    // multi-byte UTF-8 character. Empty text gives "%%", which matches any text.
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

std::string unicode_lower(std::string_view s) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale is named because toLower() otherwise uses the process's default one; under a
  // Turkish default, "I" would become a dotless i and results would differ between machines.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace quorvel::store
