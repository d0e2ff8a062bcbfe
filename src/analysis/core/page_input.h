// The input of one page analysis.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::analysis {

// What the browser drew of a heading or logo whose markup reads otherwise: text a style sheet puts in,
// SVG text, and letters laid out in another order than the markup's.
struct RenderedText {
  std::string text;
  bool logo = false;  // a logo's text, not a heading's
  std::string link;   // the address of the link around it, empty when none
};

struct PageInput {
  std::string url;   // the page address as received
  std::string html;  // the page's HTML
  // Addresses of the resources the page loaded, and marker entries "js:" + a page global's name or
  // "css:" + a CSS custom property's name.
  std::vector<std::string> resources;
  std::vector<std::pair<std::string, std::string>> headers;  // response headers; may be empty
  std::optional<std::string> text;  // visible text captured with the page, when the caller has it
  // The page was bigger than what was captured of it: a part of its HTML is missing.
  bool partial = false;
  // The drawn text of the page's first headings and its logos, where it differs from their markup's text.
  std::vector<RenderedText> rendered;
};

}  // namespace quorvel::analysis
