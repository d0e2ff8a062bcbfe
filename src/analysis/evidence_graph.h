// The evidence graph of a page: where it comes from and where it reaches.
#pragma once

#include "analysis/evidence.h"
#include "analysis/page_graph.h"
#include "analysis/page_input.h"
#include "html/document.h"

namespace quorvel::analysis {

PageGraph build_evidence_graph(const PageInput& input, const html::Document& doc, const EvidenceList& list);

}  // namespace quorvel::analysis
