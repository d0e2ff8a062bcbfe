// Small text, address and document operations the analysis shares.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "html/document.h"
#include "html/selector.h"
#include "text/utf8.h"
#include "url/url.h"

namespace quorvel::analysis {

// The first occurrence of `needle` (exact bytes) that starts at a word boundary when the needle begins
// with a letter or digit, and ends at one when it ends with a letter or digit. A word character is
// Alphabetic, Numeric, '_' or a combining mark; the ends of the haystack are boundaries.
std::optional<std::size_t> find_word(std::string_view haystack, std::string_view needle);

// True when neither the character before `pos` nor the one starting at `pos + len` is a word character.
bool is_word_bounded(std::string_view text, std::size_t pos, std::size_t len);

// `text` parsed against the page URL when there is one, else (or when that fails) as an absolute URL;
// only http and https results are kept.
std::optional<url::Url> resolve_http_url(const url::Url* page_url, std::string_view text);

// An absolute http(s) URL without a base, or nothing.
std::optional<url::Url> parse_absolute_http_url(std::string_view text);

using text::truncate_chars;

// The first occurrence of `needle` in `haystack` at or after `from` (exact bytes), or npos.
std::size_t find_bytes(std::string_view haystack, std::string_view needle, std::size_t from = 0);
inline bool contains(std::string_view haystack, std::string_view needle) {
  return find_bytes(haystack, needle) != std::string_view::npos;
}

// Non-overlapping occurrences of `needle` in `haystack`.
std::size_t count_occurrences(std::string_view haystack, std::string_view needle);

// The text nodes below `root` in document order, each followed by `after_each`, leaving out what svg, style,
// script, noscript and template elements below `root` hold.
std::string visible_text(const html::Document& doc, html::NodeId root, std::string_view after_each = {});

// `host` without trailing dots and ASCII-lower-cased.
std::string normalize_host(std::string_view host);
// `host` with every leading "www." removed.
std::string_view strip_www(std::string_view host);

// The content attribute of the first element matching `selector` that has one, trimmed of Unicode white
// space; nothing when that is empty, when no match has the attribute, or when the selector does not parse.
std::optional<std::string_view> meta_content(const html::Document& doc, const html::Selector& selector);
std::optional<std::string_view> meta_content(const html::Document& doc, std::string_view selector);

// True when the rel attribute of a link element has a token that marks a loaded file (icon, preload,
// stylesheet, modulepreload, apple-touch-icon; ASCII case-insensitive).
bool link_loads_file(const html::Document& doc, html::NodeId link);

}  // namespace quorvel::analysis
