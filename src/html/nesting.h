// The nesting pre-pass run before the tree builder: a light scan of the markup that follows start and end
// tags the way the tree builder pairs them (void elements, raw-text elements, comments, elements whose end
// tags may be left out) and leaves out start tags that would nest deeper than a limit, together with their
// end tags. The content of a left-out element stays in place and joins the element at the limit. A start
// tag with more attributes than a second limit keeps only its first ones (the tree builder checks every
// attribute against all earlier ones of its tag). Internal to src/html.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::html::detail {

struct NestingResult {
  std::size_t max_depth = 0;       // the deepest nesting met, counting left-out tags
  std::size_t flattened_tags = 0;  // start tags left out
  std::size_t trimmed_attribute_tags = 0;  // start tags whose attributes past the limit were left out
  // The markup without the left-out tags; absent when nothing was left out.
  std::optional<std::string> rewritten;
};

NestingResult cap_nesting(std::string_view html, std::size_t max_depth, std::size_t max_attributes = 1u << 30);

}  // namespace quorvel::html::detail
