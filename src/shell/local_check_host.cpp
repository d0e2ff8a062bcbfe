#include "shell/local_check_host.h"

#include "analysis/analysis_contract.h"
#include "localai/local_check.h"
#include "shell/local_ai_host.h"
#include "verdict/page_key.h"
#include "verdict/tab_verdict.h"

namespace quorvel::shell {

void LocalResultCache::put(uint64_t analysis_key, analysis::ClaudeResult result) {
  if (entries_.size() >= kMaxEntries && !entries_.contains(analysis_key)) entries_.clear();
  entries_[analysis_key] = std::move(result);
}

const analysis::ClaudeResult* LocalResultCache::get(uint64_t analysis_key) const {
  auto it = entries_.find(analysis_key);
  return it == entries_.end() ? nullptr : &it->second;
}

uint64_t local_analysis_key(const std::string& url, const std::string& digest) {
  return verdict::page_key_hash(url, digest, "", 0);
}

std::optional<localai::TabPage> local_tab_page(verdict::TabVerdictState& verdicts, verdict::TabId tab) {
  auto facts = verdicts.tab_facts(tab);
  verdict::PageVerdict* page = verdicts.page_verdict(tab);
  if (!facts || page == nullptr || !page->report) return std::nullopt;
  const analysis::ProvenanceReport& report = *page->report;
  std::string digest = analysis::analysis_contract_text(report);
  uint64_t key = local_analysis_key(report.url, digest);
  return localai::TabPage{facts->is_private, report.sign_in, report.url, std::move(digest), page->report_scan_token,
                          key};
}

void apply_local_engine_state(verdict::TabVerdictState& verdicts, LocalResultCache& cache,
                              const std::optional<std::string>& local_model, verdict::TabId tab, uint64_t seq,
                              uint64_t analysis_key, analysis::EngineState state) {
  if (const auto* ready = std::get_if<analysis::EngineReady>(&state)) {
    if (!local_model || ready->result.model != *local_model) return;
    cache.put(analysis_key, ready->result);
  }
  auto now = local_tab_page(verdicts, tab);
  if (!now || (now->seq != seq && now->analysis_key != analysis_key)) return;
  verdicts.page_verdict(tab)->engines[verdict::kLocalModelEngine] = std::move(state);
  verdict::refresh_tab_verdict(verdicts, tab);
}

std::optional<localai::TabPage> TabLocalChecks::tab_page(verdict::TabId tab) const {
  return verdicts_ ? local_tab_page(*verdicts_, tab) : std::nullopt;
}

analysis::EngineState TabLocalChecks::state(verdict::TabId tab) const {
  verdict::PageVerdict* page = verdicts_ ? verdicts_->page_verdict(tab) : nullptr;
  if (page == nullptr || !page->report) return analysis::EngineOff{};
  return page->engines[verdict::kLocalModelEngine];
}

std::optional<analysis::ClaudeResult> TabLocalChecks::cached(uint64_t analysis_key,
                                                             const std::optional<std::string>& local_model) const {
  const analysis::ClaudeResult* hit = cache_.get(analysis_key);
  // An answer of a model chosen before is no answer of this one: the page is asked again.
  if (hit == nullptr || !local_model || hit->model != *local_model) return std::nullopt;
  return *hit;
}

void TabLocalChecks::set(verdict::TabId tab, analysis::EngineState state,
                         const std::optional<std::string>& local_model) {
  if (!verdicts_) return;
  if (auto page = local_tab_page(*verdicts_, tab))
    apply_local_engine_state(*verdicts_, cache_, local_model, tab, page->seq, page->analysis_key, std::move(state));
}

void TabLocalChecks::finish(verdict::TabId tab, uint64_t seq, uint64_t analysis_key, analysis::EngineState state,
                            const std::optional<std::string>& local_model) {
  if (verdicts_) apply_local_engine_state(*verdicts_, cache_, local_model, tab, seq, analysis_key, std::move(state));
}

void schedule_tab_local_check(BrowserContext& ctx, verdict::TabVerdictState& verdicts, verdict::TabId tab,
                              bool automatic) {
  ShellLocalAiHost& host = shell_local_ai_of(ctx);
  host.local_checks().attach(verdicts);
  localai::schedule_local_model_check(host, tab, automatic);
}

}  // namespace quorvel::shell
