// The nesting pre-pass run before the tree builder: a light scan of the markup that follows start and end
// tags the way the tree builder pairs them (void elements, raw-text elements, comments, elements whose end
// tags may be left out, the list of formatting elements it reopens and the way it re-parents misnested
// ones) and keeps the nesting within a limit: a start tag that would nest deeper first closes the element
// at the limit (an end tag is written in), or, where such an end tag would mean more than closing (the
// element is a form, a template, a select ...), is left out together with its end tag, its content
// joining the element at the limit. A start tag with more
// attributes than a second limit keeps only its first ones (the tree builder checks every attribute against
// all earlier ones of its tag).
//
// Formatting elements (b, i, font, a ...) left open are reopened by the tree builder before later content,
// and a misnested end tag makes it move whole subtrees (its "adoption agency"). Both cost work per later
// token, so the pre-pass also leaves out formatting start tags while too many are waiting to be reopened,
// and all further ones once the page has spent a budget of such work. End tags that close nothing are left
// out too (the tree builder would walk its whole stack to ignore each). Internal to src/html.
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
  // The depth of the modelled stack summed over the tags: what the tree builder's walks down its stack
  // cost in all.
  std::size_t depth_work = std::size_t(1) << 40;
  // Tags, text runs and recreated elements: the markup is cut before the tag that passes this many.
  std::size_t max_nodes = std::size_t(1) << 40;
};

struct NestingResult {
  std::size_t max_depth = 0;       // the deepest nesting met, counting left-out tags
  std::size_t flattened_tags = 0;  // start tags left out for depth
  // Elements at the depth cap closed by an end tag written in before a start tag that would nest deeper
  // (which then opens as their sibling, its attributes kept).
  std::size_t closed_at_cap = 0;
  std::size_t trimmed_attribute_tags = 0;  // start tags whose attributes past the limit were left out
  std::size_t dropped_formatting_tags = 0;  // formatting start tags left out for the formatting limits
  std::size_t dropped_end_tags = 0;         // end tags that nothing open answers, left out
  // Why the page should be read the strict way: it would spend `formatting_work` or `depth_work`.
  const char* over_budget = nullptr;
  // Where the markup was cut for max_nodes (npos when it was not).
  std::size_t cut_at = std::string_view::npos;
  // The markup without the left-out tags; absent when nothing was left out.
  std::optional<std::string> rewritten;
};

NestingResult cap_nesting(std::string_view html, const NestingLimits& limits);
NestingResult cap_nesting(std::string_view html, std::size_t max_depth, std::size_t max_attributes = 1u << 30);

}  // namespace quorvel::html::detail
