/*
 * Copies valid characters whole and advances a single byte after a failed decode, so E2 82 62
 * gives two U+FFFD and then b.
 */
#include "app/utf8_text.h"

namespace quorvel::app {

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    base::Utf8Char c = base::decode_utf8(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.len));
      i += c.len;
    } else {
      base::append_utf8(out, base::kReplacementChar);
      ++i;
    }
  }
  return out;
}

}  // namespace quorvel::app
