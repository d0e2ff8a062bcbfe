// The evidence graph of a page: where it comes from and where it reaches (its origin, the origins of its
// resources, its forms and their targets, the builder-naming evidence), with its source trail and
// construction statistics.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "analysis/core/evidence.h"
#include "analysis/core/page_input.h"
#include "analysis/graph/page_graph.h"
#include "html/document.h"
#include "url/url.h"

namespace quorvel::analysis {

inline constexpr std::size_t kGraphNodeCap = 256;
inline constexpr std::size_t kGraphEdgeCap = 512;
inline constexpr std::size_t kGraphResourceCap = 512;
inline constexpr std::size_t kGraphFormCap = 512;
inline constexpr std::size_t kGraphEvidenceCap = 512;

PageGraph build_evidence_graph(const PageInput& input, const html::Document& doc, const EvidenceList& list);

// The ASCII serialisation of an http or https URL's origin ("https://example.com", a port only when it is
// not the scheme's default); nothing for other URLs and URLs without a host.
std::optional<std::string> url_http_origin(const url::Url& u);

}  // namespace quorvel::analysis
