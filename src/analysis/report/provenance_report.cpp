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

}  // namespace quorvel::analysis
