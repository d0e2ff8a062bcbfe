#include "analysis/evidence_graph.h"

namespace quorvel::analysis {

// The graph's frame: its version, what the input carried, and the page as node 0. Origins, resources,
// forms, builders, the source trail and the construction statistics are added to it as they are built.
PageGraph build_evidence_graph(const PageInput& input, const html::Document&, const EvidenceList&) {
  PageGraph g;
  g.version = kPageGraphVersion;
  g.resources_observed = !input.resources.empty();
  g.headers_observed = !input.headers.empty();
  g.nodes.push_back(GraphNode{"page", "Current page"});
  return g;
}

}  // namespace quorvel::analysis
