// Construction statistics: how a page's body is built (element kinds, depth, class-attribute use, repeated
// card-like structures) and a sampled layout fingerprint. They describe implementation, not authorship.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/graph/page_graph.h"
#include "html/document.h"

namespace quorvel::analysis {

inline constexpr std::size_t kFullPassElements = 4096;
inline constexpr std::size_t kKeptListElements = 32768;
inline constexpr std::size_t kLayoutSample = 4096;
inline constexpr std::size_t kLayoutHeaderEntries = 256;
inline constexpr std::size_t kRecordedChildren = 64;
inline constexpr std::size_t kCountedClassTokens = 128;
inline constexpr std::size_t kClassTokenCharCap = 256;

DomStats construction_statistics(const html::Document& doc);

// One kept body element and its depth below body (a child of body has depth 1).
using KeptElement = std::pair<html::NodeId, uint64_t>;

// Layout statistics over the first `count` entries of `kept`; truncated is false.
LayoutStats dom_statistics(const html::Document& doc, const std::vector<KeptElement>& kept, std::size_t count);

}  // namespace quorvel::analysis
