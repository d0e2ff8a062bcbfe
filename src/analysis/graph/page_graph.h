// The evidence graph of a page with its source trail and construction statistics.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/core/evidence.h"

namespace quorvel::analysis {

struct PageInput;

// Sampled layout statistics of a list of body elements.
struct LayoutStats {
  uint64_t observed = 0, sampled = 0;
  bool truncated = false;
  uint64_t divs = 0, spans = 0, paragraphs = 0, links = 0, buttons = 0, list_items = 0, images = 0,
           svgs = 0, inputs = 0, landmarks = 0, headings = 0, regions = 0, styled = 0, class_tokens = 0,
           class_characters = 0, variant_tokens = 0, arbitrary_tokens = 0, inline_styles = 0,
           aria_elements = 0, depth_sum = 0, depth_p90 = 0, children_sum = 0, children_p90 = 0,
           classes_p50 = 0, classes_p90 = 0, classes_max = 0;
  // One array of 64 counters held in place, all zero until filled, so its length is the same for a
  // large page and an empty one.
  std::array<uint64_t, 64> topology{};
};

// How the page's body is built.
struct DomStats {
  uint64_t elements = 0, regions = 0, headings = 0, repeated_groups = 0, repeated_components = 0,
           max_depth = 0;
  bool truncated = false, scan_truncated = false, children_truncated = false;
  uint64_t divs = 0, spans = 0, paragraphs = 0, links = 0, buttons = 0, list_items = 0, images = 0,
           svgs = 0, inputs = 0, landmarks = 0, styled_elements = 0, class_tokens = 0, class_characters = 0,
           variant_tokens = 0, arbitrary_tokens = 0, inline_styles = 0, aria_elements = 0;
  LayoutStats layout;
  LayoutStats layout_header;
};

struct TrailSite {
  // The key of the entry: build_source_trail keeps one TrailSite for each distinct site, and a
  // link raises exactly one of the two counts below.
  std::string site;
  uint64_t citation_links = 0;
  uint64_t article_links = 0;
};

// Whether the page cites its sources.
struct SourceTrail {
  // The first two are the sums over `sites`. Links within the page's own site are counted only in
  // same_site_links and get no entry there.
  uint64_t citation_links = 0, article_links = 0, same_site_links = 0;
  // Sorted by site name in byte order, not by count, with at most kTrailSiteCap entries.
  std::vector<TrailSite> sites;
  // Set when a cap on links, ancestors or sites was hit; the counts are then lower bounds.
  bool truncated = false;
};

struct GraphNode {
  // A view that owns nothing: assign string literals or other storage that outlives the graph, as
  // a temporary string would leave it dangling.
  std::string_view kind;  // static text
  std::string label;
};

struct GraphEdge {
  uint64_t from = 0;
  uint64_t to = 0;
  std::string_view relation;  // static text
};

inline constexpr uint8_t kPageGraphVersion = 3;

struct PageGraph {
  uint8_t version = kPageGraphVersion;
  SourceTrail source_trail;
  DomStats construction;
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  bool truncated = false;
  uint64_t resource_hosts = 0, cross_origin_resource_hosts = 0, forms = 0, cross_origin_forms = 0,
           builder_evidence = 0;
  bool resources_observed = false;
  bool headers_observed = false;
};

}  // namespace quorvel::analysis
