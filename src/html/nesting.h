// The nesting pre-pass run before the tree builder: a light scan of the markup that follows start and end
// tags the way the tree builder pairs them (void elements, raw-text elements, comments, elements whose end
// tags may be left out, the list of formatting elements it reopens and the way it re-parents misnested
// ones) and leaves out start tags that would nest deeper than a limit, together with their end tags. The
// content of a left-out element stays in place and joins the element at the limit. A start tag with more
// attributes than a second limit keeps only its first ones (the tree builder checks every attribute against
// all earlier ones of its tag).
//
// Formatting elements (b, i, font, a ...) left open are reopened by the tree builder before later content,
// and a misnested end tag makes it move whole subtrees (its "adoption agency"). Both cost work per later
// token, so the pre-pass also leaves out formatting start tags while too many are waiting to be reopened,
// and all further ones once the page has spent a budget of such work. Internal to src/html.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::html::detail {

struct NestingLimits {
  std::size_t max_depth = 512;
  std::size_t max_attributes = 1u << 30;
  // Formatting elements open or waiting to be reopened (since the last table cell, caption or object).
  // Links (a) do not count and are never left out.
  std::size_t max_active_formatting = 64;
  // Elements the tree builder may reopen or step over while re-parenting misnested formatting, summed over
  // the page; past it every further formatting start tag is left out.
  std::size_t formatting_work = std::size_t(1) << 40;
};

struct NestingResult {
  std::size_t max_depth = 0;       // the deepest nesting met, counting left-out tags
  std::size_t flattened_tags = 0;  // start tags left out for depth
  std::size_t trimmed_attribute_tags = 0;  // start tags whose attributes past the limit were left out
  std::size_t dropped_formatting_tags = 0;  // formatting start tags left out for the formatting limits
  bool formatting_over_budget = false;      // the page spent `formatting_work`
  // The markup without the left-out tags; absent when nothing was left out.
  std::optional<std::string> rewritten;
};

NestingResult cap_nesting(std::string_view html, const NestingLimits& limits);
NestingResult cap_nesting(std::string_view html, std::size_t max_depth, std::size_t max_attributes = 1u << 30);

}  // namespace quorvel::html::detail
