// The input of one page analysis.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::analysis {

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
};

}  // namespace quorvel::analysis
