#include "analysis/report/provenance_report.h"

#include <tuple>

namespace quorvel::analysis {

std::string_view verdict_label(Verdict verdict) {
  switch (verdict) {
    case Verdict::likely_ai: return "Likely AI-built";
    case Verdict::possibly_ai: return "Possibly vibe coded";
    case Verdict::unlikely_ai: return "No strong AI signs";
  }
  return "";
}

std::string_view verdict_json_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::likely_ai: return "likely_ai";
    case Verdict::possibly_ai: return "possibly_ai";
    case Verdict::unlikely_ai: return "unlikely_ai";
  }
  return "";
}

bool judged_worse(const ProvenanceReport& a, const ProvenanceReport& b) {
  auto gravity = [](const ProvenanceReport& r) {
    return std::tuple(r.spoof.warn, r.spoof.level, r.slop.level, 2 - static_cast<int>(r.verdict), r.spoof.score,
                      r.slop.score, r.score);
  };
  return gravity(a) > gravity(b);
}

bool impersonates_worse(const ProvenanceReport& a, const ProvenanceReport& b) {
  // Below "Possible impersonation" a score is only signs, no finding: it makes no report graver.
  auto gravity = [](const ProvenanceReport& r) {
    return std::tuple(r.spoof.warn, r.spoof.level, r.spoof.level > 0 ? r.spoof.score : 0);
  };
  return gravity(a) > gravity(b);
}

}  // namespace quorvel::analysis
