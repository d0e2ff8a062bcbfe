// The source trail: whether a page cites its sources, counted from the links of its article text and its
// citations, by the sites they lead to.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/graph/page_graph.h"
#include "html/document.h"
#include "url/url.h"

namespace quorvel::analysis {

inline constexpr std::size_t kTrailLinkCap = 512;
inline constexpr std::size_t kTrailContextCap = 64;
inline constexpr std::size_t kTrailSiteCap = 64;

// The site of an http or https URL with a host: its registrable domain, or the host itself (trailing dots
// removed) when it has none. Nothing for other URLs.
std::optional<std::string> url_site(const url::Url& u);

SourceTrail build_source_trail(std::string_view page_url, const html::Document& doc);

}  // namespace quorvel::analysis
