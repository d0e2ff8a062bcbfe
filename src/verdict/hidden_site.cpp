#include "verdict/hidden_site.h"

#include "url/predicates.h"

namespace quorvel::verdict {

using app::AiFilterLevel;

bool hide_by_verdict(bool block_ai_content, AiFilterLevel level, const SiteVerdict& v) {
  if (v.has_content) {
    if (!block_ai_content) return false;
    if (v.declared_content) return true;
    // score / 100 against 0.85 and 0.60, in whole numbers.
    switch (level) {
      case AiFilterLevel::Evidence: return false;
      case AiFilterLevel::Likely: return v.score >= 85;
      case AiFilterLevel::Possible: return v.score >= 60;
    }
    return false;
  }
  if (v.level == VerdictLevel::likely_ai &&
      (v.evidence != EvidenceKind::indirect || v.kind == "ai_service" || v.kind == "correction"))
    return true;
  switch (level) {
    case AiFilterLevel::Evidence: return false;
    case AiFilterLevel::Likely: return v.level == VerdictLevel::likely_ai;
    case AiFilterLevel::Possible: return v.score >= 40;
  }
  return false;
}

bool is_hidden_ai_site(const HiddenSiteInputs& in, std::string_view url) {
  const app::Settings& s = in.settings;
  if (!s.block_ai) return false;
  auto host = url::normalized_host(url);
  if (!host) return false;
  if (in.revealed_serp_hosts.contains(*host)) return false;
  HostCorrections corrected = host_corrections(in.corrections, *host);
  if (corrected.ai_built == false) return false;
  if (is_always_show_host(in.site_rules, *host)) return false;
  if (corrected.ai_built == true) return true;
  auto decide = [&](const SiteVerdict& v) { return hide_by_verdict(s.block_ai_content, s.ai_filter_level, v); };
  if (auto it = in.memory.host_verdicts.find(*host); it != in.memory.host_verdicts.end()) return decide(it->second);
  if (auto it = in.memory.url_verdicts.find(std::string(url)); it != in.memory.url_verdicts.end())
    return decide(it->second);
  if (auto builder = builder_site_verdict(*host)) return decide(*builder);
  return false;
}

}  // namespace quorvel::verdict
