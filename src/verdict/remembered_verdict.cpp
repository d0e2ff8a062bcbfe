#include "verdict/remembered_verdict.h"

#include "url/predicates.h"
#include "verdict/search_page.h"

namespace quorvel::verdict {
namespace {

std::string_view evidence_name(EvidenceKind kind) {
  switch (kind) {
    case EvidenceKind::fingerprint: return "fingerprint";
    case EvidenceKind::declared: return "declared";
    case EvidenceKind::indirect: break;
  }
  return "indirect";
}

SiteVerdict marked_verdict(bool ai_built) {
  SiteVerdict v;
  v.kind = "correction";
  v.evidence = EvidenceKind::indirect;
  v.level = ai_built ? VerdictLevel::likely_ai : VerdictLevel::unlikely_ai;
  v.score = ai_built ? 100 : 0;
  v.label = std::string(ai_built ? kMarkedAiBuiltLabel : kMarkedNotAiBuiltLabel);
  return v;
}

base::json optional_text(const std::optional<std::string>& text) { return text ? base::json(*text) : base::json(); }

}  // namespace

std::optional<SiteVerdict> remembered_verdict(const VerdictMemory* memory, const HostCorrections& corrections,
                                              std::string_view url) {
  auto host = url::normalized_host(url);
  if (!host) return std::nullopt;
  if (corrections.ai_built) return marked_verdict(*corrections.ai_built);
  if (auto built_in = builder_site_verdict(*host)) return built_in;
  if (memory == nullptr) return std::nullopt;
  if (auto it = memory->host_verdicts.find(*host); it != memory->host_verdicts.end()) return it->second;
  auto cleaned = clean_public_url(url);
  if (!cleaned) return std::nullopt;
  auto it = memory->url_verdicts.find(*cleaned);
  if (it == memory->url_verdicts.end() || it->second.level != VerdictLevel::unlikely_ai) return std::nullopt;
  return it->second;
}

bool gates_at_load_start(const SiteVerdict& v) {
  if (v.level != VerdictLevel::likely_ai) return false;
  return v.evidence != EvidenceKind::indirect || v.kind == "ai_service" || v.kind == "correction";
}

base::json load_start_gate_verdict(const SiteVerdict& v) {
  const bool service = v.kind == "ai_service";
  base::json reasons = base::json::array();
  if (service) reasons.push_back(kAiServiceListReason);
  return base::json{{"score", v.score},
                    {"verdict", "likely_ai"},
                    {"verdict_label", v.label},
                    {"platform", optional_text(v.platform)},
                    {"sources", base::json::array({service ? "local domain rule" : "cache"})},
                    {"evidence", service ? std::string_view("service") : evidence_name(v.evidence)},
                    {"reasons", std::move(reasons)}};
}

base::json remembered_card_message(uint64_t tab, std::string_view url, const SiteVerdict& v) {
  return base::json{{"type", "remembered"},
                    {"tab", tab},
                    {"url", url},
                    {"verdict",
                     {{"score", v.score},
                      {"verdict", verdict_level_name(v.level)},
                      {"verdict_label", v.label},
                      {"platform", optional_text(v.platform)},
                      {"evidence", evidence_name(v.evidence)},
                      {"source", v.kind}}}};
}

}  // namespace quorvel::verdict
