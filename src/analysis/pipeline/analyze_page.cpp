/*
 * Runs one page's analysis behind a catch-all: a throw becomes an empty optional and one line on
 * standard error. The one-argument overload goes through the same guard.
 */
#include "analysis/pipeline/analyze_page.h"

#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "analysis/model/model_bundle.h"
#include "analysis/pipeline/provenance.h"

namespace quorvel::analysis {

std::optional<ProvenanceReport> analyze_page(const PageInput& input, const PageAnalyzer& analyzer) {
  try {
    // The bundle is fetched inside the try, so a throw while loading it costs a result too.
    return analyzer(input, ensure_model_bundle_loaded());
  } catch (const std::exception&) {
  } catch (...) {
  }
  std::fputs(fmt::format("detector panicked on {}\n", input.url).c_str(), stderr);
  return std::nullopt;
}

std::optional<ProvenanceReport> analyze_page(const PageInput& input) {
  return analyze_page(input, [](const PageInput& in, const ModelBundle* bundle) { return analyze_provenance(in, bundle); });
}

}  // namespace quorvel::analysis
