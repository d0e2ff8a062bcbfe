/*
 * Searches bytes, checks word boundaries, filters addresses by scheme and pulls text and
 * attributes out of parsed documents. The searches share one path: find_word and count_occurrences
 * loop over find_bytes, which settles the empty, too-short and one-byte cases itself and hands the
 * rest to find_long. Matching is bytewise, and characters are decoded just at the two ends of a
 * match. Nothing here keeps state between calls.
 */
#include "analysis/core/text_helpers.h"

#include <emmintrin.h>

#include <cstring>

#include "text/unicode.h"

namespace quorvel::analysis {

namespace {

bool word_char_before(std::string_view s, std::size_t pos) {
  if (pos == 0) return false;
  return text::is_word_char(text::decode_utf8_before(s, pos).cp);
}

bool word_char_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return false;
  return text::is_word_char(text::decode_utf8(s, pos).cp);
}

}  // namespace

// The two ends are checked independently, and an end that is not a letter or digit accepts any
// neighbour. The needle ".ai" is found in "x.ai", as its dot needs no boundary, but not in
// "x.aim", where the final "i" runs on into "m".
std::optional<std::size_t> find_word(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return std::nullopt;
  const bool check_start = text::is_letter_or_digit(text::decode_utf8(needle, 0).cp);
  const bool check_end = text::is_letter_or_digit(text::decode_utf8_before(needle, needle.size()).cp);
  std::size_t from = 0;
  while (true) {
    std::size_t at = find_bytes(haystack, needle, from);
    if (at == std::string_view::npos) return std::nullopt;
    bool ok = !(check_start && word_char_before(haystack, at)) &&
              !(check_end && word_char_at(haystack, at + needle.size()));
    if (ok) return at;
    // Moves on by one byte, not by the needle's length, as a valid match can overlap a rejected
    // one. For "a-a" in "xa-a-a" the match at 1 fails because of the "x", and the one at 3 is
    // returned.
    from = at + 1;
  }
}

bool is_word_bounded(std::string_view s, std::size_t pos, std::size_t len) {
  return !word_char_before(s, pos) && !word_char_at(s, pos + len);
}

static bool is_http_scheme(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

std::optional<url::Url> resolve_http_url(const url::Url* page_url, std::string_view text) {
  std::optional<url::Url> parsed;
  if (page_url) {
    if (auto r = url::Url::parse(text, page_url)) parsed = std::move(*r);
  }
  if (!parsed) {
    if (auto r = url::Url::parse(text)) parsed = std::move(*r);
  }
  // The second parse runs only when the first gave no URL, so text that parsed against the page
  // with another scheme is dropped here without a retry.
  if (parsed && is_http_scheme(*parsed)) return parsed;
  return std::nullopt;
}

std::optional<url::Url> parse_absolute_http_url(std::string_view text) {
  auto r = url::Url::parse(text);
  if (r && is_http_scheme(*r)) return std::move(*r);
  return std::nullopt;
}

namespace {

// The first position at or after `from` where `needle` (two bytes or more) starts, or npos. Sixteen
// positions at a time: a position is a candidate when both the needle's first and its last byte are where
// they would be, and only candidates are compared whole. Lower-cased page text rarely has both, so this
// runs at the speed of the loads.
std::size_t find_long(std::string_view haystack, std::string_view needle, std::size_t from) {
  const std::size_t n = needle.size();
  const char* h = haystack.data();
  // Needs haystack.size() - from >= n, which find_bytes has checked; otherwise the subtraction
  // could wrap.
  const std::size_t last_start = haystack.size() - n;  // the last position a match can start at
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i last = _mm_set1_epi8(needle.back());
  std::size_t i = from;
  // All sixteen starts must be possible ones, which also keeps the second load inside the
  // haystack. With 20 bytes and a needle of 3, last_start is 17: one block covers starts 0 to 15
  // and the loop below tries 16 and 17.
  for (; i + 16 <= last_start + 1; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + n - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      // The lowest set bit is the earliest position, so the first hit is the answer. Both end
      // bytes are already known to match, which leaves n - 2 to compare, none for a needle of two.
      if (std::memcmp(h + i + bit + 1, needle.data() + 1, n - 2) == 0) return i + bit;
      // Clears the lowest set bit: 1010 becomes 1000 in binary.
      mask &= mask - 1;
    }
  }
  for (; i <= last_start; ++i)
    if (h[i] == needle.front() && std::memcmp(h + i + 1, needle.data() + 1, n - 1) == 0) return i;
  return std::string_view::npos;
}

}  // namespace

std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from) {
  // Must come before the subtraction below, which would wrap for a larger `from`.
  if (from > haystack.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  // Also keeps an empty haystack's null data() away from memchr and memcmp, whose pointers must not be null.
  if (haystack.size() - from < needle.size()) return std::string_view::npos;
  // find_long cannot take a single byte, as its n - 2 would wrap.
  if (needle.size() == 1) {
    const void* hit = std::memchr(haystack.data() + from, needle.front(), haystack.size() - from);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data()) : std::string_view::npos;
  }
  return find_long(haystack, needle, from);
}

std::size_t count_occurrences(std::string_view haystack, std::string_view needle) {
  // An empty needle is found wherever the search starts, so the loop below would not advance.
  if (needle.empty()) return 0;
  std::size_t n = 0;
  // Resuming after the whole match keeps the count free of overlaps: "aa" in "aaaa" is found at 0
  // and 2, giving 2.
  for (std::size_t at = find_bytes(haystack, needle); at != std::string_view::npos;
       at = find_bytes(haystack, needle, at + needle.size()))
    ++n;
  return n;
}

std::string normalize_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return text::ascii_lower(host);
}

std::string_view strip_www(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

std::string visible_text(const html::Document& doc, html::NodeId root, std::string_view after_each) {
  std::string out;
  html::walk(doc, root, [&](html::NodeId n) {
    if (doc.is_text(n)) {
      out += doc.text(n);
      out += after_each;
      return true;
    }
    // The root is exempt, so a call on a script or style element itself still returns its text.
    if (n != root && doc.is_element(n)) {
      std::string_view name = doc.local_name(n);
      if (name == "svg" || name == "style" || name == "script" || name == "noscript" || name == "template")
        return false;
    }
    return true;
  });
  return out;
}

std::optional<std::string_view> meta_content(const html::Document& doc, const html::Selector& selector) {
  std::optional<std::string_view> found;
  selector.for_each_match(doc, [&](html::NodeId n) {
    if (auto c = doc.attribute(n, "content")) {
      found = *c;
      return false;
    }
    return true;
  });
  // A blank attribute ends the search too: later matches are not tried in its place.
  if (!found) return std::nullopt;
  std::string_view v = text::trim_white_space(*found);
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<std::string_view> meta_content(const html::Document& doc, std::string_view selector) {
  auto s = html::Selector::parse(selector);
  if (!s) return std::nullopt;
  return meta_content(doc, *s);
}

// Looks at the rel attribute alone; that the node is a link element is for the caller to ensure.
bool link_loads_file(const html::Document& doc, html::NodeId link) {
  auto rel = doc.attribute(link, "rel");
  if (!rel) return false;
  // Tokens are compared whole, so "shortcut icon" counts through its second token while
  // "mask-icon" does not.
  for (std::string_view token : text::split_white_space(*rel)) {
    for (std::string_view want : {"icon", "preload", "stylesheet", "modulepreload", "apple-touch-icon"})
      if (text::ascii_iequals(token, want)) return true;
  }
  return false;
}

}  // namespace quorvel::analysis
