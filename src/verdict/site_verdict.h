// The run-long verdict memory of an instance: remembered site verdicts by host, by page address and by
// host and page; the user's corrections and the site-rule sets as their readers see them. The writers
// live in verdict_memory.h and site_rules.h, the hidden-site test in hidden_site.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "analysis/fusion/fusion.h"
#include "verdict/correction_index.h"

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
inline constexpr std::size_t kMaxPagesPerHost = 50;

using SiteVerdictMap = std::unordered_map<std::string, SiteVerdict>;

// Never saved; each map is bounded and emptied wholesale when a new key arrives at its bound.
struct VerdictMemory {
  SiteVerdictMap host_verdicts;  // normalised host -> host verdict, at most 2,000
  SiteVerdictMap url_verdicts;   // cleaned public address -> page verdict, at most 2,000
  // normalised host -> (address cut at its first '?' or '#' -> page verdict): at most 2,000 hosts of at
  // most 50 pages each.
  std::unordered_map<std::string, SiteVerdictMap> host_pages;
};

// Stores under `key`; a new key arriving when the map holds 2,000 entries empties it first.
void remember_capped(SiteVerdictMap& map, const std::string& key, SiteVerdict verdict);
// The same bounded put under the name the shell's host caches use.
inline void lookup_by_host(SiteVerdictMap& map, const std::string& host, SiteVerdict verdict) {
  remember_capped(map, host, std::move(verdict));
}

// The corrections index (correction_index.h): one record per host.
// The host's corrections; all three absent for a host without any.
HostCorrections host_corrections(const CorrectionIndex& corrections, std::string_view host);

struct SiteRuleHosts {
  std::unordered_set<std::string> always_show;
  std::unordered_set<std::string> no_score;
};

// Byte for byte: callers pass hosts as normalized_host writes them (lower case, no trailing dot).
inline bool is_always_show_host(const SiteRuleHosts& rules, std::string_view host) {
  return rules.always_show.contains(std::string(host));
}
inline bool is_no_score_host(const SiteRuleHosts& rules, std::string_view host) {
  return rules.no_score.contains(std::string(host));
}
inline bool is_no_score_host(const SiteRuleHosts& rules, std::string&& host) { return rules.no_score.contains(host); }

// The host-only verdict of a builder hosting host or a known AI service, as the memory stores it.
std::optional<SiteVerdict> builder_site_verdict(std::string_view host);

}  // namespace quorvel::verdict
