// Where the three engines that send page content off the computer (Ormik, the cloud assistant "claude" and
// the OpenAI model "openai") start for a page: a reused earlier answer for the same content, Off, Skipped
// with a privacy note, or NoKey. Nothing here sends a request. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "analysis/fusion/engine_state.h"
#include "analysis/fusion/fusion.h"
#include "app/settings.h"

namespace quorvel::verdict {

inline constexpr std::string_view kSignInLocalNote = "Sign-in page; checked on this computer only";
inline constexpr std::string_view kPrivateTabOrmikNote = "Private tab: Ormik runs only when you press Rescan.";
inline constexpr std::string_view kLocalOnlyNote = "Local only is on: nothing leaves this computer";
inline constexpr std::string_view kPrivateAddressNote = "Private address; not sent to cloud";
inline constexpr std::string_view kSignInHostNote = "Sign-in page; not sent to cloud";

// Ormik's state for a page: the engine states with Ormik's own answer when ready.
struct OrmikReady {
  analysis::OrmikResult result;
};
using OrmikState = std::variant<analysis::EngineOff, analysis::EnginePending, analysis::EngineNoKey, OrmikReady,
                                analysis::EngineError, analysis::EngineSkipped>;

inline constexpr std::size_t kMaxCachedEngineResults = 64;

// The instance's answers of the three engines by analysis key (the content key of the analysed
// snapshot), so that unchanged content is not sent again. The engines' request paths fill them.
struct EngineCaches {
  std::unordered_map<uint64_t, analysis::OrmikResult> ormik;
  std::unordered_map<uint64_t, analysis::EngineState> claude;
  std::unordered_map<uint64_t, analysis::EngineState> openai;
};

// Stores under `key`; a new key arriving when the map holds 64 entries empties it first.
template <typename Value>
void remember_engine_result(std::unordered_map<uint64_t, Value>& cache, uint64_t key, Value value) {
  if (!cache.contains(key) && cache.size() >= kMaxCachedEngineResults) cache.clear();
  cache.insert_or_assign(key, std::move(value));
}

// The settings the notes read; local_only is the process-wide mirror every engine reads.
struct EngineNoteSettings {
  bool ormik_auto = false;
  bool claude_auto = false;
  bool local_only = false;
};
EngineNoteSettings engine_note_settings(const app::Settings& settings);

// The tab's page as the notes read it.
struct EngineNotePage {
  bool has_report = false;
  bool sign_in = false;     // the scan saw a visible password field
  bool is_private = false;  // a private tab
  uint64_t seq = 0;         // the applied analysis
  uint64_t analysis_key = 0;
  std::string report_url;   // the analysed page's address
};

// After each applied analysis and when settings change. Reads and clears the one-shot rescan flag (the
// user asked); leaves a Ready or Pending state alone. With ormik_auto off Ormik is Off even after Rescan.
void prepare_ormik_state(const EngineNoteSettings& settings, const EngineCaches& caches, const EngineNotePage& page,
                         bool& rescan_requested, OrmikState& ormik);

// `asked`: the user pressed Explain with the cloud assistant. Returns the resulting state; without a
// report, or with a Ready or Pending state, the state is left as it is. The caller refreshes the tab's
// verdict afterwards (after an Explain at once, after an analysis with the rest of the analysis).
const analysis::EngineState& prepare_claude_check(const EngineNoteSettings& settings, const EngineCaches& caches,
                                                  const EngineNotePage& page, bool asked,
                                                  analysis::EngineState& claude);

// The page analysis an Explain with the OpenAI model was asked for: the tab's record when asked.
struct AnalysedPage {
  uint64_t seq = 0;
  uint64_t analysis_key = 0;
  std::string url;
};

// When the user pressed Explain with the OpenAI model. Without an analysis nothing happens; a Ready or
// Pending state of a page with a report stays. The state is stored only while the tab still shows that
// analysis (a newer one wins). True when the caller should refresh the tab's verdict.
bool prepare_openai_check(const EngineNoteSettings& settings, EngineCaches& caches, const EngineNotePage& page,
                          const std::optional<AnalysedPage>& analysis, analysis::EngineState& openai);

// The engine an Explain goes to: "claude", "openai", "local", or the explain_engine setting when none is
// named. None for any other name (the caller prints "ignored explain: unknown engine").
std::optional<app::ExplainEngine> explain_engine_for(const std::optional<std::string>& named,
                                                     app::ExplainEngine setting);

}  // namespace quorvel::verdict
