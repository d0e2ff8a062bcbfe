#include "text/unicode.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include "text/icu_util.h"
#include "text/utf8.h"

namespace quorvel::text {

namespace detail {

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for_each_char(s, [&](char32_t cp) {
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
  });
  return out;
}

void append_utf8(std::string& out, std::u16string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    text::append_utf8(out, c);  // lone surrogates become U+FFFD there
  }
}

std::string to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  append_utf8(out, s);
  return out;
}

}  // namespace detail

namespace {

// Full lower-case mappings of the code points that change when lower-cased, computed once from ICU by
// mapping each one alone (so no context applies).
struct LowerTable {
  std::unordered_map<char32_t, std::string> map;

  LowerTable() {
    UErrorCode status = U_ZERO_ERROR;
    const USet* set = u_getBinaryPropertySet(UCHAR_CHANGES_WHEN_LOWERCASED, &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU has no Changes_When_Lowercased set");
    int32_t items = uset_getItemCount(set);
    for (int32_t i = 0; i < items; ++i) {
      UChar32 start = 0, end = 0;
      UErrorCode st = U_ZERO_ERROR;
      if (uset_getItem(set, i, &start, &end, nullptr, 0, &st) != 0) continue;  // ranges only
      for (UChar32 cp = start; cp <= end; ++cp) {
        UChar src[2];
        int32_t len = 0;
        U16_APPEND_UNSAFE(src, len, cp);
        UChar dst[8];
        UErrorCode e = U_ZERO_ERROR;
        int32_t n = u_strToLower(dst, 8, src, len, "", &e);
        if (U_FAILURE(e)) continue;
        map.emplace(static_cast<char32_t>(cp), detail::to_utf8(std::u16string_view(
                                                   reinterpret_cast<const char16_t*>(dst), static_cast<std::size_t>(n))));
      }
    }
  }
};

const LowerTable& lower_table() {
  static const LowerTable table;
  return table;
}

inline bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

void append_lower_full(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(base::ascii_lower(static_cast<char>(cp)));
    return;
  }
  const auto& m = lower_table().map;
  auto it = m.find(cp);
  if (it != m.end()) {
    out += it->second;
  } else {
    append_utf8(out, cp);
  }
}

std::string to_lower_full(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The table is built at the first character outside ASCII: an ASCII text never needs it.
  const std::unordered_map<char32_t, std::string>* m = nullptr;
  std::size_t i = 0;
  while (i < s.size()) {
    // Sixteen ASCII bytes at a time: 'A' to 'Z' gain 0x20, the rest stay.
    while (i + 16 <= s.size()) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      if (_mm_movemask_epi8(v) != 0) break;  // a byte outside ASCII in these sixteen
      const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
      v = _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
      char lowered[16];
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lowered), v);
      out.append(lowered, 16);
      i += 16;
    }
    if (i >= s.size()) break;
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(base::ascii_lower(static_cast<char>(b)));
      ++i;
      continue;
    }
    if (!m) m = &lower_table().map;
    Utf8Char c = decode_utf8(s, i);
    auto it = c.valid ? m->find(c.cp) : m->end();
    if (it != m->end()) {
      out += it->second;
    } else if (c.valid) {
      out.append(s.substr(i, c.len));
    } else {
      append_utf8(out, kReplacementChar);
    }
    i += c.len;
  }
  return out;
}

std::string to_upper_full(std::string_view s) {
  std::u16string src = detail::to_utf16(s);
  std::u16string dst(src.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = u_strToUpper(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                             reinterpret_cast<const UChar*>(src.data()), static_cast<int32_t>(src.size()), "", &e);
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      dst.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(e)) return std::string(s);
    dst.resize(static_cast<std::size_t>(n));
    return detail::to_utf8(dst);
  }
  return std::string(s);
}

namespace {

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string normalize(std::string_view s, const UNormalizer2* norm) {
  if (all_ascii(s)) return std::string(s);
  std::u16string src = detail::to_utf16(s);
  const UChar* u = reinterpret_cast<const UChar*>(src.data());
  auto len = static_cast<int32_t>(src.size());
  UErrorCode e = U_ZERO_ERROR;
  int32_t done = unorm2_spanQuickCheckYes(norm, u, len, &e);
  if (U_SUCCESS(e) && done == len) return detail::to_utf8(src);  // already normalised (and repaired)
  e = U_ZERO_ERROR;
  int32_t need = unorm2_normalize(norm, u, len, nullptr, 0, &e);
  std::u16string dst(static_cast<std::size_t>(need), u'\0');
  e = U_ZERO_ERROR;
  unorm2_normalize(norm, u, len, reinterpret_cast<UChar*>(dst.data()), need, &e);
  if (U_FAILURE(e)) return detail::to_utf8(src);
  return detail::to_utf8(dst);
}

}  // namespace

std::string nfc(std::string_view s) {
  if (all_ascii(s)) return std::string(s);  // ASCII is normalised: ICU's data is not loaded for it
  UErrorCode e = U_ZERO_ERROR;
  const UNormalizer2* n = unorm2_getNFCInstance(&e);
  if (U_FAILURE(e)) return repair_utf8(s);
  return normalize(s, n);
}

std::string nfd(std::string_view s) {
  if (all_ascii(s)) return std::string(s);  // ASCII is normalised: ICU's data is not loaded for it
  UErrorCode e = U_ZERO_ERROR;
  const UNormalizer2* n = unorm2_getNFDInstance(&e);
  if (U_FAILURE(e)) return repair_utf8(s);
  return normalize(s, n);
}

std::string nfkc(std::string_view s) {
  if (all_ascii(s)) return std::string(s);  // ASCII is normalised: ICU's data is not loaded for it
  UErrorCode e = U_ZERO_ERROR;
  const UNormalizer2* n = unorm2_getNFKCInstance(&e);
  if (U_FAILURE(e)) return repair_utf8(s);
  return normalize(s, n);
}

bool is_alphabetic(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC);
}

bool is_uppercase(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_UPPERCASE);
}

bool is_numeric(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0;
}

bool is_letter_or_digit(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }

bool is_mark(char32_t cp) {
  if (cp < 0x80) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_M_MASK) != 0;
}

bool is_word_char(char32_t cp) { return cp == '_' || is_letter_or_digit(cp) || is_mark(cp); }

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

bool is_default_ignorable(char32_t cp) {
  if (cp < 0xAD) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

bool is_emoji(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EMOJI); }

bool is_extended_pictographic(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EXTENDED_PICTOGRAPHIC);
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    Utf8Char c = decode_utf8(s, b);
    if (!is_white_space(c.cp)) break;
    b += c.len;
  }
  std::size_t e = s.size();
  while (e > b) {
    Utf8Char c = decode_utf8_before(s, e);
    if (!is_white_space(c.cp)) break;
    e -= c.len;
  }
  return s.substr(b, e - b);
}

std::string_view trim_ascii_white_space(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && ascii_space(s[b])) ++b;
  while (e > b && ascii_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

namespace {

// True when the character at `i` is white space; `len` is its length. ASCII (class lists and most text)
// without decoding.
inline bool white_space_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) {
    len = 1;
    return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
  }
  Utf8Char c = decode_utf8(s, i);
  len = c.len;
  return is_white_space(c.cp);
}

}  // namespace

std::string_view next_white_space_piece(std::string_view s, std::size_t& from) {
  std::size_t i = from, len = 0;
  while (i < s.size() && white_space_at(s, i, len)) i += len;
  const std::size_t start = i;
  while (i < s.size() && !white_space_at(s, i, len)) i += len;
  from = i;
  return s.substr(std::min(start, s.size()), i - start);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (std::string_view piece = next_white_space_piece(s, at); !piece.empty(); piece = next_white_space_piece(s, at))
    out.push_back(piece);
  return out;
}

bool has_white_space_word(std::string_view s, std::string_view word) {
  // One piece of split_white_space: not empty and no white space in it (checked without building pieces,
  // as this runs for every classed element of a page).
  if (word.empty()) return false;
  for (std::size_t i = 0; i < word.size();) {
    Utf8Char c = decode_utf8(word, i);
    if (is_white_space(c.cp)) return false;
    i += c.len;
  }
  for (std::size_t from = s.find(word); from != std::string_view::npos; from = s.find(word, from + 1)) {
    const std::size_t to = from + word.size();
    const bool starts = from == 0 || is_white_space(decode_utf8_before(s, from).cp);
    const bool ends = to == s.size() || is_white_space(decode_utf8(s, to).cp);
    if (starts && ends) return true;
  }
  return false;
}

std::string collapse_whitespace(std::string_view s, std::size_t max_chars) {
  std::string out;
  out.reserve(max_chars);
  std::size_t written = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < s.size() && written < max_chars;) {
    Utf8Char c = decode_utf8(s, i);
    if (is_white_space(c.cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out += ' ';
        pending_space = false;
        if (++written == max_chars) break;
      }
      out.append(s.substr(i, c.len));
      ++written;
    }
    i += c.len;
  }
  return out;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  for (std::string_view piece : split_white_space(s)) {
    if (!out.empty()) out.push_back(' ');
    out.append(piece);
  }
  return out;
}

namespace {

struct BreakDeleter {
  void operator()(UBreakIterator* b) const { ubrk_close(b); }
};
struct UTextDeleter {
  void operator()(UText* t) const { utext_close(t); }
};

UBreakIterator* word_iterator() {
  // Opening a word iterator loads its rules and dictionaries; keep one per thread.
  thread_local std::unique_ptr<UBreakIterator, BreakDeleter> it = [] {
    UErrorCode e = U_ZERO_ERROR;
    UBreakIterator* b = ubrk_open(UBRK_WORD, "", nullptr, 0, &e);
    if (U_FAILURE(e)) throw std::runtime_error("ICU word break iterator unavailable");
    return std::unique_ptr<UBreakIterator, BreakDeleter>(b);
  }();
  return it.get();
}

}  // namespace

std::vector<std::size_t> word_boundaries(std::string_view s) {
  std::vector<std::size_t> out;
  out.push_back(0);
  if (s.empty()) return out;
  // UText over UTF-8 reports native (byte) offsets, so no conversion is needed. Invalid input is repaired
  // first so every boundary lies on a character boundary of what the caller holds.
  std::string repaired;
  std::string_view src = s;
  if (!is_valid_utf8(s)) {
    repaired = repair_utf8(s);
    src = repaired;
  }
  UErrorCode e = U_ZERO_ERROR;
  std::unique_ptr<UText, UTextDeleter> ut(utext_openUTF8(nullptr, src.data(), static_cast<int64_t>(src.size()), &e));
  if (U_FAILURE(e)) {
    out.push_back(s.size());
    return out;
  }
  UBreakIterator* bi = word_iterator();
  ubrk_setUText(bi, ut.get(), &e);
  if (U_FAILURE(e)) {
    out.push_back(s.size());
    return out;
  }
  ubrk_first(bi);
  for (int32_t b = ubrk_next(bi); b != UBRK_DONE; b = ubrk_next(bi)) out.push_back(static_cast<std::size_t>(b));
  // Detach the text before it goes away.
  ubrk_setText(bi, u"", 0, &e);
  if (!repaired.empty()) {
    // Offsets refer to the repaired text; report its segments as the caller's text only when lengths agree.
    // Otherwise fall back to one segment per boundary mapped by scanning both texts in step.
    std::vector<std::size_t> mapped;
    mapped.reserve(out.size());
    std::size_t oi = 0, ri = 0, k = 0;
    while (k < out.size()) {
      while (k < out.size() && out[k] == ri) {
        mapped.push_back(oi);
        ++k;
      }
      if (oi >= s.size()) break;
      Utf8Char c = decode_utf8(s, oi);
      oi += c.len;
      ri += c.valid ? c.len : 3;
    }
    while (mapped.size() < out.size()) mapped.push_back(s.size());
    return mapped;
  }
  return out;
}

namespace {

bool has_letter_or_digit(std::string_view segment) {
  std::size_t i = 0;
  while (i < segment.size()) {
    Utf8Char c = decode_utf8(segment, i);
    if (is_letter_or_digit(c.cp)) return true;
    i += c.len;
  }
  return false;
}

bool has_letter_or_digit_utf16(std::u16string_view segment) {
  for (std::size_t i = 0; i < segment.size(); ++i) {
    char32_t c = segment[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < segment.size() && segment[i + 1] >= 0xDC00 && segment[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (segment[i + 1] - 0xDC00);
      ++i;
    }
    if (is_letter_or_digit(c)) return true;
  }
  return false;
}

}  // namespace

std::size_t count_words(std::string_view s) {
  if (s.empty()) return 0;
  if (!is_valid_utf8(s)) {
    std::vector<std::size_t> b = word_boundaries(s);
    std::size_t n = 0;
    for (std::size_t i = 1; i < b.size(); ++i) n += has_letter_or_digit(s.substr(b[i - 1], b[i] - b[i - 1]));
    return n;
  }
  // Valid text: walk the boundaries directly instead of collecting them, over the text in UTF-16, which the
  // iterator reads without going through a UText's chunks (the same rules, so the same boundaries).
  const std::u16string units = detail::to_utf16(s);
  if (units.size() > static_cast<std::size_t>(INT32_MAX)) return has_letter_or_digit(s) ? 1 : 0;
  UErrorCode e = U_ZERO_ERROR;
  UBreakIterator* bi = word_iterator();
  ubrk_setText(bi, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()), &e);
  if (U_FAILURE(e)) return has_letter_or_digit(s) ? 1 : 0;
  std::size_t n = 0;
  int32_t prev = ubrk_first(bi);
  for (int32_t b = ubrk_next(bi); b != UBRK_DONE; prev = b, b = ubrk_next(bi))
    n += has_letter_or_digit_utf16(std::u16string_view(units).substr(static_cast<std::size_t>(prev), static_cast<std::size_t>(b - prev)));
  ubrk_setText(bi, u"", 0, &e);
  return n;
}

}  // namespace quorvel::text
