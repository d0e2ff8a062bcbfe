// The run-long verdict memory as the search labels, the content filter and the image checks read it:
// remembered site verdicts by host and by page address, the user's corrections and the site-rule sets.
// Only what these readers need; the memory's writers (page verdicts, the 4-of-5 host majority) live with
// the tab verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "analysis/fusion.h"

namespace quorvel::verdict {

enum class VerdictLevel : uint8_t { likely_ai = 0, possibly_ai = 1, unlikely_ai = 2 };
using EvidenceKind = analysis::VerdictBasis;

std::string_view verdict_level_name(VerdictLevel level);

struct SiteVerdict {
  std::string label;
  std::string kind;  // "visited", "content", "site", "ai_service", "builder_host" or "correction"
  uint8_t score = 0;
  VerdictLevel level = VerdictLevel::unlikely_ai;
  EvidenceKind evidence = EvidenceKind::indirect;
  std::optional<std::string> platform;
  bool has_content = false;
  bool declared_content = false;
};

inline constexpr std::size_t kMaxRememberedVerdicts = 2000;

struct VerdictMemory {
  std::unordered_map<std::string, SiteVerdict> host_verdicts;
  std::unordered_map<std::string, SiteVerdict> url_verdicts;
};

// Stores under `key`; a new key arriving when the map holds 2,000 entries empties it first.
void remember_capped(std::unordered_map<std::string, SiteVerdict>& map, const std::string& key, SiteVerdict verdict);

struct HostCorrections {
  std::optional<bool> ai_built;
  std::optional<bool> slop;
  std::optional<bool> spoof;
};

struct SiteRuleHosts {
  std::unordered_set<std::string> always_show;
  std::unordered_set<std::string> no_score;
};

inline bool is_always_show_host(const SiteRuleHosts& rules, std::string_view host) {
  return rules.always_show.contains(std::string(host));
}
inline bool is_no_score_host(const SiteRuleHosts& rules, std::string_view host) {
  return rules.no_score.contains(std::string(host));
}

// The host-only verdict of a builder hosting host or a known AI service, as the memory stores it.
std::optional<SiteVerdict> builder_site_verdict(std::string_view host);

}  // namespace quorvel::verdict
