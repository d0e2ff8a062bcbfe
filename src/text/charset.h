// Decoding saved HTML files to UTF-8: the byte-order mark or the declared charset decides, with the
// WHATWG Encoding Standard's labels (https://encoding.spec.whatwg.org/#names-and-labels) and ICU's
// converters behind them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::text {

// How many leading bytes are searched for "charset=".
inline constexpr std::size_t kCharsetPrescanBytes = 4096;

// The WHATWG encoding name for `label` ("latin1" gives "windows-1252", "sjis" gives "Shift_JIS"), after
// trimming ASCII white space and ignoring ASCII case; nothing for an unknown label.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// The names of every WHATWG encoding, in the standard's order.
std::vector<std::string_view> encoding_names();

// Bytes in a WHATWG encoding (by its name, as encoding_for_label gives it) to UTF-8, malformed sequences
// becoming U+FFFD. An encoding no converter serves decodes as windows-1252.
std::string decode_bytes(std::string_view bytes, std::string_view encoding);

// What a "charset=" label naming UTF-8 (or UTF-16, which a declaration readable as ASCII cannot be) means.
enum class UnicodeLabel {
  // UTF-8, stray bytes repaired, as a browser reads a saved page.
  trusted,
  // Nothing: the bytes decide, UTF-8 when the whole file is valid UTF-8, else windows-1252. An export
  // labelled UTF-8 by a template but written in Latin-1 keeps its accented letters.
  checked,
};

// The encoding decode_html_file chooses for `bytes`, and how many leading bytes form a byte-order mark.
struct SniffedEncoding {
  std::string_view encoding;
  std::size_t bom_length = 0;
};
SniffedEncoding sniff_html_encoding(std::string_view bytes, UnicodeLabel unicode_label = UnicodeLabel::trusted);

// The text of a saved HTML file: a byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides first; otherwise a
// "charset=" label in the first 4,096 bytes, when it names an encoding other than UTF-8, UTF-16LE/BE,
// ISO-2022-JP or replacement; otherwise UTF-8 when the file is valid UTF-8, else windows-1252. A label that
// names UTF-8 or UTF-16 is read as `unicode_label` says. Never fails.
std::string decode_html_file(std::string_view bytes, UnicodeLabel unicode_label = UnicodeLabel::trusted);

}  // namespace quorvel::text
