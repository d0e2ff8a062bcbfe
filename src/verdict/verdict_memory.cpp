#include "verdict/verdict_memory.h"

#include "url/predicates.h"
#include "verdict/search_page.h"

namespace quorvel::verdict {
namespace {

// Evidence from the page itself, or a host-wide fact (a known service, the user's own word).
bool is_strong(const SiteVerdict& v) {
  return v.evidence != EvidenceKind::indirect || v.kind == "ai_service" || v.kind == "correction";
}

}  // namespace

SiteVerdict page_memory_record(const analysis::FusedVerdict& gate_verdict, std::optional<uint8_t> content_score,
                               bool declared_content) {
  SiteVerdict v;
  v.platform = gate_verdict.builder;
  v.evidence = gate_verdict.basis;
  v.declared_content = declared_content;
  if (content_score) {
    v.label = std::string(kContentVerdictLabel);
    v.kind = "content";
    v.score = *content_score;
    v.level = VerdictLevel::likely_ai;
    v.has_content = true;
  } else {
    v.label = std::string(gate_verdict.label);
    v.kind = "visited";
    v.score = gate_verdict.score;
    v.level = static_cast<VerdictLevel>(gate_verdict.level);
  }
  return v;
}

std::optional<SiteVerdict> majority_host_verdict(const SiteVerdictMap& pages) {
  std::size_t n = pages.size();
  if (n < 3) return std::nullopt;
  // One pass: the count of likely pages, the strongest of them, and the lowest-scored of the others.
  std::size_t likely = 0;
  const SiteVerdict* strongest = nullptr;
  bool strongest_is_strong = false;
  const SiteVerdict* lowest = nullptr;
  for (const auto& [key, v] : pages) {
    if (v.level != VerdictLevel::likely_ai) {
      if (lowest == nullptr || v.score < lowest->score) lowest = &v;
      continue;
    }
    ++likely;
    bool strong = is_strong(v);
    if (strongest == nullptr || (strong && !strongest_is_strong) ||
        (strong == strongest_is_strong && v.score > strongest->score)) {
      strongest = &v;
      strongest_is_strong = strong;
    }
  }
  const SiteVerdict* picked = nullptr;
  if (4 * n <= 5 * likely) picked = strongest;
  else if (4 * n <= 5 * (n - likely)) picked = lowest;
  if (picked == nullptr) return std::nullopt;
  SiteVerdict site = *picked;
  site.kind = "site";
  return site;
}

void remember_page_verdict(VerdictMemory& memory, std::string_view report_url, const SiteVerdict& record,
                           bool sign_in) {
  auto host = url::normalized_host(report_url);
  if (!host) return;
  std::string page_key(report_url.substr(0, report_url.find_first_of("?#")));
  if (!sign_in) {
    if (auto cleaned = clean_public_url(report_url)) remember_capped(memory.url_verdicts, *cleaned, record);
  }

  auto& hosts = memory.host_pages;
  if (hosts.size() >= kMaxRememberedVerdicts && !hosts.contains(*host)) hosts.clear();
  SiteVerdictMap& pages = hosts[*host];
  if (pages.size() < kMaxPagesPerHost || pages.contains(page_key)) pages.insert_or_assign(page_key, record);

  if (auto builder = builder_site_verdict(*host)) return remember_capped(memory.host_verdicts, *host, std::move(*builder));
  if (auto site = majority_host_verdict(pages)) return remember_capped(memory.host_verdicts, *host, std::move(*site));
  memory.host_verdicts.erase(*host);
}

void remember_tab_verdict(VerdictMemory& memory, const analysis::ProvenanceReport& report,
                          const analysis::FusedVerdict& gate_verdict, std::optional<uint8_t> content_score,
                          bool sign_in, bool is_private) {
  if (is_private) return;
  bool declared = report.ai_content.level == 2;
  remember_page_verdict(memory, report.url, page_memory_record(gate_verdict, content_score, declared), sign_in);
}

}  // namespace quorvel::verdict
