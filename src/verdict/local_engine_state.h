// The local model's answers reaching a tab: the run-long cache of its results by analysis key (so a page
// whose content was judged already is answered from it), and the one routine that hands a state the local
// model check produced to the tab it was made for. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "analysis/fusion/engine_state.h"
#include "verdict/tab_registry.h"

namespace quorvel::verdict {

inline constexpr std::size_t kMaxLocalResults = 64;

// Local-model results by analysis key, at most 64; a new key arriving at the bound empties it first.
class LocalResultCache {
 public:
  void remember(uint64_t analysis_key, analysis::ClaudeResult result);
  const analysis::ClaudeResult* find(uint64_t analysis_key) const;
  std::size_t size() const { return results_.size(); }
  void clear() { results_.clear(); }

 private:
  std::unordered_map<uint64_t, analysis::ClaudeResult> results_;
};

// The two identifiers of a tab's analysed page: the seq of its report and its analysis key.
struct PageRecordIds {
  uint64_t seq = 0;
  uint64_t analysis_key = 0;
};

class LocalEngineHost {
 public:
  virtual ~LocalEngineHost() = default;
  // The selected local model's tag (the local_model setting).
  virtual std::optional<std::string> local_model() const = 0;
  virtual LocalResultCache& local_cache() = 0;
  // None when the tab is gone or has no report.
  virtual std::optional<PageRecordIds> page_record(TabId tab) const = 0;
  virtual void set_local_engine_state(TabId tab, analysis::EngineState state) = 0;
  virtual void refresh_tab_verdict(TabId tab) = 0;
};

// A state of the local engine made for the page (seq, analysis_key) of `tab`. A ready result of another
// model than the selected one is dropped whole; one of the selected model is cached even when the tab has
// left the page; the tab takes the state when its page is still that record (same seq, or the same content
// analysed again) and its verdict is published again.
void apply_local_engine_state(LocalEngineHost& host, TabId tab, uint64_t seq, uint64_t analysis_key,
                              analysis::EngineState state);

}  // namespace quorvel::verdict
