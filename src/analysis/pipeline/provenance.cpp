/*
 * Turns one page into a full report. The evidence families append findings to one shared list, the
 * graph is built from that list and can add a construction finding, and score_evidence then
 * reduces the list to score, verdict and platform and sorts it. Only after that does the list move
 * into the report, where the digest reads it. Model heads run last, over a report whose other
 * fields are filled.
 */
#include "analysis/pipeline/provenance.h"

#include <algorithm>

#include <numeric>

#include "analysis/builder/evidence_families.h"
#include "analysis/core/score.h"
#include "analysis/facts/declared_ai.h"
#include "analysis/facts/digest_facts.h"
#include "analysis/facts/page_facts.h"
#include "analysis/graph/evidence_graph.h"
#include "analysis/impersonation/spoof.h"
#include "analysis/mass_production/slop.h"
#include "analysis/model/heads.h"

namespace quorvel::analysis {

namespace {

// Builder findings that only point towards a builder: each is also what a hand-written page can show.
constexpr std::string_view kSuggestiveBuilderIds[] = {"builder_importmap_package", "builder_importmap_entry",
                                                      "builder_importmap_ranges", "trust_center_link"};

// Scaffold defaults that hand-made projects keep as often as builders' users do (the project generator's
// title and favicon): shown, counted, but never what lets a page past the indirect-only cap.
constexpr std::string_view kGeneratorDefaultIds[] = {"default_title", "vite_favicon"};

// The id alone is not enough: a finding that names a builder is not treated as a default, even
// under one of these ids.
bool is_generator_default(const EvidenceItem& item) {
  return !item.builder && std::ranges::find(kGeneratorDefaultIds, item.id) != std::end(kGeneratorDefaultIds);
}

}  // namespace

// A mark needs a positive weight and a named builder. Among scaffold defaults only "builder_title"
// counts; among builder fingerprints, whatever is not on the suggestive list does; other
// categories never do. Such a mark therefore also sets `strong` and `direct` in score_evidence, so
// neither cap touches a list that holds one.
bool is_unambiguous_builder_mark(const EvidenceItem& item) {
  if (item.weight <= 0 || !item.builder) return false;
  if (item.category == EvidenceCategory::scaffold_defaults) return item.id == "builder_title";
  if (item.category != EvidenceCategory::builder_fingerprint) return false;
  return std::ranges::find(kSuggestiveBuilderIds, item.id) == std::end(kSuggestiveBuilderIds);
}

ScoredEvidence score_evidence(EvidenceList& list) {
  ScoredEvidence out;
  int32_t sum = 0;
  bool strong = false;
  bool direct = false;
  bool agent = false;
  bool unambiguous = false;
  const EvidenceItem* platform_item = nullptr;
  for (const EvidenceItem& item : list) {
    sum += item.weight;
    if (item.weight > 0 && (item.category == EvidenceCategory::builder_fingerprint || item.builder)) strong = true;
    if (item.weight > 0 && !is_generator_default(item) &&
        (item.category == EvidenceCategory::builder_fingerprint ||
         item.category == EvidenceCategory::scaffold_defaults || item.category == EvidenceCategory::hosting ||
         item.builder))
      direct = true;
    if (item.id == "agent_provenance") agent = true;
    if (is_unambiguous_builder_mark(item)) unambiguous = true;
    // No positive weight is asked for here, so a zero-weight finding can still name the platform.
    // With `>=` the later of two equal weights wins: builders at 20, 30 and 30 give the third.
    if (item.builder && (!platform_item || item.weight >= platform_item->weight)) platform_item = &item;
  }
  // Floors only raise the sum: findings of -10 and 5 with an agent declaration give 60, while a
  // sum of 80 stays. They act before the conversion to a score and the caps after it, so a cap can
  // still hold down a lifted sum.
  if (agent) sum = std::max(sum, kAgentProvenanceFloor);
  if (unambiguous) sum = std::max(sum, kUnambiguousMarkFloor);
  uint8_t score = list.empty() ? 0 : weight_to_score(sum);
  if (!strong) score = std::min(score, kScoreCapWithoutStrongItem);
  // The lower cap comes on top of the first: a score of 80 with neither flag set goes to 69, then
  // to 39.
  if (!direct) score = std::min(score, kScoreCapIndirectOnly);
  out.score = score;
  out.verdict = score >= kLikelyLine ? Verdict::likely_ai : score >= kPossiblyLine ? Verdict::possibly_ai
                                                                                   : Verdict::unlikely_ai;
  // Must be read before the sort, which moves items between slots and would leave the pointer on
  // another finding.
  if (platform_item) out.platform = *platform_item->builder;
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
  push_builder_mark_evidence(ctx);
  push_scaffold_evidence(ctx);
  push_component_stack_evidence(ctx);
  push_stock_design_evidence(ctx);
  const PhraseCounts phrases = push_copy_evidence(ctx);

  ProvenanceReport report;
  // Phrase totals, before the checks that read them.
  report.ai_phrase_hits = std::accumulate(phrases.begin(), phrases.end(), uint32_t{0});
  report.ai_phrases_per_k = per_thousand_words(report.ai_phrase_hits, facts.word_count);

  // A page whose text is not Latin passes an empty view here, while the phrase counts and the word
  // count are still handed over.
  report.slop = slop_signals(facts.document, facts.html_lc, facts.latin_text ? std::string_view(facts.text_lc) : std::string_view(),
                             report.ai_phrases_per_k, facts.word_count, report.ai_phrase_hits);
  report.spoof = assess_impersonation(input.url, facts.document, facts.html_lc, facts.text_lc, facts.word_count,
                                     input.partial, input.rendered);
  // The graph is built before the construction finding is pushed, because that finding is derived
  // from the graph; scoring waits for both, so its weight counts.
  report.graph = build_evidence_graph(input, facts.document, list);
  push_construction_pattern(ctx, report.graph.construction);

  ScoredEvidence scored = score_evidence(list);
  report.url = input.url;
  // The local list is not to be used from here on; later steps read report.signals, already sorted
  // by weight.
  report.signals = std::move(list);
  report.language = facts.language;
  report.verdict = scored.verdict;
  report.verdict_label = verdict_label(scored.verdict);
  report.platform = scored.platform;
  report.word_count = facts.word_count;
  report.score = scored.score;

  report.em_dashes_per_k = per_thousand_words(count_em_dashes(facts.text), facts.word_count);
  report.digest = build_digest_facts(facts, input.url, report.signals, report.graph.construction);
  report.ai_content = read_declared_ai_content(facts.document, facts.page_url ? &*facts.page_url : nullptr);
  if (bundle) apply_model_heads(report, *bundle);
  return report;
}

}  // namespace quorvel::analysis
