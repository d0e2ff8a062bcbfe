/*
 * Pure text and geometry helpers that keep no state and work only on their arguments. Unusable
 * display names and page points are answered with an empty optional, while the title and the log
 * name always yield a string.
 */
#include "shell/core/shell_helpers.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "chrome/locale.h"
#include "url/predicates.h"

namespace quorvel::shell {

std::string window_title(const std::optional<ActiveTabTitle>& active, bool streaming_privacy) {
  if (streaming_privacy) return "Streaming privacy \u2013 Quorvel";
  std::string base = "Start page";
  if (active) {
    if (!active->title.empty()) base = active->title;
    else if (auto host = url::url_host(active->url)) base = *host;
    else base = chrome::tr("Start page");
  }
  return base + " \u2013 Quorvel";
}

std::string loggable_command_name(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (out.size() >= kMaxLoggedCommandChars) break;
    // Dropped characters do not count towards the limit, and every byte of a multi-byte UTF-8
    // character falls outside this range, so no partial character is left.
    if (c >= 0x21 && c <= 0x7e) out += c;
  }
  return out;
}

std::optional<std::string> sanitize_display_name(std::string_view text) {
  std::vector<std::pair<std::size_t, UChar32>> chars;  // (byte offset, code point)
  int32_t i = 0, n = static_cast<int32_t>(text.size());
  while (i < n) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    // U8_NEXT gives a negative code point for malformed UTF-8; the whole name is then refused, not
    // repaired.
    if (c < 0) return std::nullopt;
    chars.emplace_back(static_cast<std::size_t>(at), c);
  }
  std::size_t first = 0, last = chars.size();
  while (first < last && u_isUWhiteSpace(chars[first].second)) ++first;
  while (last > first && u_isUWhiteSpace(chars[last - 1].second)) --last;
  // The limit counts code points after trimming, not bytes: 60 two-byte letters (120 bytes) still
  // pass.
  if (first == last || last - first > kMaxDisplayNameChars) return std::nullopt;
  for (std::size_t k = first; k < last; ++k) {
    UChar32 c = chars[k].second;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return std::nullopt;
  }
  std::size_t begin = chars[first].first;
  // The end is the byte offset of the first trimmed character. For a space, a two-byte letter and
  // a space, begin is 1 and end is 3, which keeps both bytes of the letter.
  std::size_t end = last < chars.size() ? chars[last].first : text.size();
  return std::string(text.substr(begin, end - begin));
}

std::optional<std::pair<double, double>> page_point_to_view_point(bool flipped, double x, double y,
                                                                  double viewport_width, double viewport_height,
                                                                  double view_width, double view_height) {
  // NaN has to be caught here, because each range comparison below is false for it and would let
  // it through.
  for (double v : {x, y, viewport_width, viewport_height, view_width, view_height})
    if (!std::isfinite(v)) return std::nullopt;
  if (viewport_width <= 0 || viewport_height <= 0 || view_width <= 1 || view_height <= 1) return std::nullopt;
  if (x < 0 || x >= viewport_width || y < 0 || y >= viewport_height) return std::nullopt;
  double vx = view_width * x / viewport_width;
  // Unflipped views measure y from the bottom. With y 100 in a 400 high viewport and an 800 high
  // view, flipped gives 200 and unflipped 600.
  double vy = flipped ? view_height * y / viewport_height : view_height * (1 - y / viewport_height);
  return std::pair{vx, vy};
}

}  // namespace quorvel::shell
