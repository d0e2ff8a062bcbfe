#include "verdict/local_engine_state.h"

namespace quorvel::verdict {

void LocalResultCache::remember(uint64_t analysis_key, analysis::ClaudeResult result) {
  if (results_.size() >= kMaxLocalResults && !results_.contains(analysis_key)) results_.clear();
  results_.insert_or_assign(analysis_key, std::move(result));
}

const analysis::ClaudeResult* LocalResultCache::find(uint64_t analysis_key) const {
  auto it = results_.find(analysis_key);
  return it == results_.end() ? nullptr : &it->second;
}

void apply_local_engine_state(LocalEngineHost& host, TabId tab, uint64_t seq, uint64_t analysis_key,
                              analysis::EngineState state) {
  if (const auto* ready = std::get_if<analysis::EngineReady>(&state)) {
    // Answers of a model the user has since switched away from are not kept, nor shown.
    auto model = host.local_model();
    if (!model || ready->result.model != *model) return;
    host.local_cache().remember(analysis_key, ready->result);
  }
  auto page = host.page_record(tab);
  if (!page || (page->seq != seq && page->analysis_key != analysis_key)) return;
  host.set_local_engine_state(tab, std::move(state));
  host.refresh_tab_verdict(tab);
}

}  // namespace quorvel::verdict
