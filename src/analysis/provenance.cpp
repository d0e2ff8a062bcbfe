/*
 * Judges a page from its evidence: the families push findings into one list, the graph is built
 * from it, and score_evidence turns it into score, verdict and platform. That call also sorts the
 * list, which then moves into the report. The label functions give the verdict's display text and
 * its JSON name.
 */
#include "analysis/provenance.h"

#include <algorithm>

#include "analysis/evidence_families.h"
#include "analysis/evidence_graph.h"
#include "analysis/heads.h"
#include "analysis/page_facts.h"
#include "analysis/score.h"

namespace quorvel::analysis {

std::string_view verdict_label(Verdict verdict) {
  switch (verdict) {
    case Verdict::likely_ai: return "Likely AI-built";
    case Verdict::possibly_ai: return "Possibly vibe coded";
    case Verdict::unlikely_ai: return "No strong AI signs";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn when
  // a new verdict is left out.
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

ScoredEvidence score_evidence(EvidenceList& list) {
  ScoredEvidence out;
  int32_t sum = 0;
  bool strong = false;
  bool agent = false;
  const EvidenceItem* platform_item = nullptr;
  for (const EvidenceItem& item : list) {
    sum += item.weight;
    if (item.weight > 0 && (item.category == EvidenceCategory::builder_fingerprint || item.builder)) strong = true;
    if (item.id == "agent_provenance") agent = true;
    // On equal weights the later finding names the platform.
    if (item.builder && (!platform_item || item.weight >= platform_item->weight)) platform_item = &item;
  }
  if (agent) sum = std::max(sum, kAgentProvenanceFloor);
  uint8_t score = list.empty() ? 0 : weight_to_score(sum);
  // The cap follows the agent floor, so a declaration alone cannot pass it: a score of 85 without
  // a strong item becomes 69, one below kLikelyLine, and reads possibly_ai.
  if (!strong) score = std::min(score, kScoreCapWithoutStrongItem);
  out.score = score;
  out.verdict = score >= kLikelyLine ? Verdict::likely_ai : score >= kPossiblyLine ? Verdict::possibly_ai
                                                                                   : Verdict::unlikely_ai;
  // Taken before the sort, since the pointer refers to a slot whose content the sort may change.
  if (platform_item) out.platform = *platform_item->builder;
  // Stable, so findings of equal weight keep their push order.
  std::stable_sort(list.begin(), list.end(),
                   [](const EvidenceItem& a, const EvidenceItem& b) { return a.weight > b.weight; });
  return out;
}

ProvenanceReport analyze_provenance(const PageInput& input, const ModelBundle* bundle) {
  const PageFacts facts = build_page_facts(input);
  EvidenceList list;
  const FamilyContext ctx{input, facts, list};

  // The families in push order; the first finding under an id wins.
  push_page_host_evidence(ctx);
  collect_builder_fingerprints(ctx);
  push_asset_host_evidence(ctx);
  push_header_evidence(ctx);
  push_scaffold_evidence(ctx);
  push_component_stack_evidence(ctx);

  ProvenanceReport report;
  // The mass-production, impersonation and declared-AI-content checks fill these; a page they have not
  // looked at shows nothing found.
  report.slop.label = kNoSlopLabel;
  report.spoof.label = kNoSpoofLabel;
  report.ai_content.label = kNoDeclaredAiLabel;

  // Sees the findings in push order, before scoring sorts them and the report takes the list over.
  report.graph = build_evidence_graph(input, facts.document, list);

  ScoredEvidence scored = score_evidence(list);
  report.url = input.url;
  report.signals = std::move(list);
  report.language = facts.language;
  report.verdict = scored.verdict;
  report.verdict_label = verdict_label(scored.verdict);
  report.platform = scored.platform;
  report.word_count = facts.word_count;
  report.score = scored.score;
  if (bundle) apply_model_heads(report, *bundle);
  return report;
}

}  // namespace quorvel::analysis
