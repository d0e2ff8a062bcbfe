// The local model's verdict on a browsed page, in the browser: the tab's local engine slot of its verdict,
// the instance's cache of answers by content key, and the entry that the verdict handlers call to check a
// page. The check itself (skips, busy flag, worker, query) is the local AI's; this is where its states land.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "analysis/engine_state.h"
#include "localai/local_host.h"
#include "shell/context.h"
#include "verdict/tab_verdict_state.h"

namespace quorvel::shell {

// Local model answers by content key. Never saved; a new key arriving at the bound empties it first.
class LocalResultCache {
 public:
  static constexpr std::size_t kMaxEntries = 64;
  void put(uint64_t analysis_key, analysis::ClaudeResult result);
  const analysis::ClaudeResult* get(uint64_t analysis_key) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<uint64_t, analysis::ClaudeResult> entries_;
};

// The content key of an analysed page: one value for one address and one analysis contract.
uint64_t local_analysis_key(const std::string& url, const std::string& digest);

// The tab's analysed page with its two identifiers (the scan its report answers and its content key);
// nothing for an unknown tab or one without a report.
std::optional<localai::TabPage> local_tab_page(verdict::TabVerdictState& verdicts, verdict::TabId tab);

// Hands a local engine state to the tab's verdict. A ready answer of a model other than `local_model` is
// dropped; any other ready answer is cached under `analysis_key`. The state replaces the tab's local
// engine slot only while the tab still shows the page it was made for (same scan, or same content), and
// the tab's verdict is then republished (refresh_tab_verdict).
void apply_local_engine_state(verdict::TabVerdictState& verdicts, LocalResultCache& cache,
                              const std::optional<std::string>& local_model, verdict::TabId tab, uint64_t seq,
                              uint64_t analysis_key, analysis::EngineState state);

// One instance's local checks: the verdict they report into and the instance's answer cache.
class TabLocalChecks {
 public:
  void attach(verdict::TabVerdictState& verdicts) { verdicts_ = &verdicts; }
  std::optional<localai::TabPage> tab_page(verdict::TabId tab) const;
  analysis::EngineState state(verdict::TabId tab) const;
  // The cached answer, only when `local_model` gave it.
  std::optional<analysis::ClaudeResult> cached(uint64_t analysis_key,
                                               const std::optional<std::string>& local_model) const;
  // A state for the page the tab shows now.
  void set(verdict::TabId tab, analysis::EngineState state, const std::optional<std::string>& local_model);
  // A finished check for the page it was asked about.
  void finish(verdict::TabId tab, uint64_t seq, uint64_t analysis_key, analysis::EngineState state,
              const std::optional<std::string>& local_model);

 private:
  verdict::TabVerdictState* verdicts_ = nullptr;
  LocalResultCache cache_;
};

// Checks the tab's page with the local model chosen in the settings; `automatic` for checks that start by
// themselves after an analysis, false when the user asked. The answer comes back into `verdicts`.
void schedule_tab_local_check(BrowserContext& ctx, verdict::TabVerdictState& verdicts, verdict::TabId tab,
                              bool automatic);

}  // namespace quorvel::shell
