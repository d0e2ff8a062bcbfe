// What one analysis derives once from its PageInput and every evidence family reads: the parsed document
// and the normalised views of the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/core/page_input.h"
#include "analysis/facts/own_files.h"
#include "html/document.h"
#include "url/url.h"

namespace quorvel::analysis {

// HTML longer than this is cut to it (at a character boundary) before anything reads it.
inline constexpr std::size_t kMaxHtmlBytes = 3'000'000;
inline constexpr std::size_t kMaxLanguageLength = 63;

struct PageFacts {
  std::string_view html;      // the capped input HTML
  html::Document document = html::Document::empty();
  std::string html_lc;        // the capped HTML, lower-cased (full Unicode mapping)
  std::string text;           // the input text, or the text extracted from the body
  std::string text_lc;        // text in NFC, lower-cased
  uint32_t word_count = 0;
  std::optional<std::string> language;
  bool latin_text = false;
  std::string resources_lc;   // the resources joined with line feeds, lower-cased
  std::optional<std::string> page_host;
  std::optional<url::Url> page_url;  // the page URL when it parses as an absolute URL
  // Nodes inside pre, code, template or blockquote elements (those elements included), by node id.
  std::vector<bool> quoted;
  std::string markup_lc;      // attribute names, selected values and selected texts, lower-cased
  // The pictures, media and frames the page's content shows that are not its own.
  ContentFiles content_files;

  bool is_quoted(html::NodeId n) const { return n < quoted.size() && quoted[n]; }
  // True when the file element `n` names at `u` is one the page loads as its own: any file of a script,
  // link or meta element, and a content element's file from the page's own site or a builder it names.
  bool loads_as_own(html::NodeId n, const url::Url& u) const {
    return !shows_content_file(document, n) || !content_files.is_foreign(u);
  }
  // True when a loaded resource is not a file the page's content shows from another site.
  bool resource_is_own(const url::Url& u) const { return !content_files.is_foreign(u); }
};

PageFacts build_page_facts(const PageInput& input);

// The HTML cut to at most kMaxHtmlBytes without splitting a character.
std::string_view cap_html(std::string_view html);

// The body's text: every text node outside svg, style, script, noscript and template subtrees, each
// followed by a line feed.
std::string extract_body_text(const html::Document& doc);

// The lang attribute of the html element when it is 1 to 63 ASCII letters, digits and '-' (trimmed,
// lower-cased).
std::optional<std::string> document_language(const html::Document& doc);

// False for a language other than English; otherwise true when the text has letters and at least 80% of
// them are ASCII.
bool is_latin_text(const std::optional<std::string>& language, std::string_view text);

}  // namespace quorvel::analysis
