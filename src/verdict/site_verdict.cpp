#include "verdict/site_verdict.h"

#include "analysis/fusion/host_classes.h"
#include "chrome/sensitive.h"

namespace quorvel::verdict {

std::string_view verdict_level_name(VerdictLevel level) {
  switch (level) {
    case VerdictLevel::likely_ai: return "likely_ai";
    case VerdictLevel::possibly_ai: return "possibly_ai";
    case VerdictLevel::unlikely_ai: break;
  }
  return "unlikely_ai";
}

void remember_capped(SiteVerdictMap& map, const std::string& key, SiteVerdict verdict) {
  if (!map.contains(key) && map.size() >= kMaxRememberedVerdicts) map.clear();
  map.insert_or_assign(key, std::move(verdict));
}

HostCorrections host_corrections(const CorrectionIndex& corrections, std::string_view host) {
  auto found = corrections.hosts.find(std::string(host));
  return found == corrections.hosts.end() ? HostCorrections{} : found->second;
}

std::optional<SiteVerdict> builder_site_verdict(std::string_view host) {
  auto v = analysis::builder_host_verdict(host, &chrome::is_sensitive_host);
  if (!v) return std::nullopt;
  SiteVerdict s;
  s.label = std::string(v->label);
  s.kind = std::string(v->kind);
  s.score = v->score;
  s.level = static_cast<VerdictLevel>(v->level);
  s.evidence = v->basis;
  s.platform = v->builder;
  return s;
}

}  // namespace quorvel::verdict
