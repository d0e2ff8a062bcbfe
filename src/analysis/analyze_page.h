// One page's analysis as the scan workers and the "scan" command run it: a fault inside the analysis
// costs only this page's result.
#pragma once

#include <optional>

#include "analysis/provenance.h"

namespace quorvel::analysis {

// analyze_provenance with the process's model bundle, loaded on the first call. When the analysis throws, prints
// "detector panicked on {url}" on standard error and gives nothing.
std::optional<ProvenanceReport> analyze_page(const PageInput& input);

}  // namespace quorvel::analysis
