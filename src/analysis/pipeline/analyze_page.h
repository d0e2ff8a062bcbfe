// One page's analysis as the scan workers and the "scan" command run it: a fault inside the analysis
// costs only this page's result.
#pragma once

#include <functional>
#include <optional>

#include "analysis/report/provenance_report.h"

namespace quorvel::analysis {

// What runs the analysis proper: analyze_provenance unless a caller (a test of the scan workers) puts a
// stand-in in its place.
using PageAnalyzer = std::function<ProvenanceReport(const PageInput&, const ModelBundle*)>;

// analyze_provenance with the process's model bundle, loaded on the first call. When the analysis throws, prints
// "detector panicked on {url}" on standard error and gives nothing.
std::optional<ProvenanceReport> analyze_page(const PageInput& input);
std::optional<ProvenanceReport> analyze_page(const PageInput& input, const PageAnalyzer& analyzer);

}  // namespace quorvel::analysis
