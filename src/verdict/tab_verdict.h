// A tab's verdict: the "report" message beside the page, and the one routine that republishes everything
// that hangs on a tab's verdict (the report, the verdict memory, the content filter and the gate) whenever
// one of its inputs changes. Also the page-report entry of the scan path and the site-rule host test.
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/fusion/fusion.h"
#include "base/json.h"
#include "store/corrections.h"
#include "verdict/correction_index.h"
#include "verdict/tab_verdict_state.h"

namespace quorvel::verdict {

using analysis::is_builtin_model_tag;
using analysis::kBuiltInModelTags;

// The content check needs this many words of page text before a model's opinion of it counts.
inline constexpr uint32_t kMinContentWords = 50;
// Spoof findings lighter than this are not named as reasons of the impersonation gate.
inline constexpr int32_t kMinSpoofReasonWeight = 10;
// With ai_filter_level "possible", a gate verdict of at least this score is held back.
inline constexpr uint8_t kPossibleGateScore = 40;

// The local content check of a page, absent when none applies.
struct ContentVerdict {
  double probability = 0;
  uint8_t score = 0;
  std::vector<std::string> evidence;
};

struct ReportMessage {
  analysis::FusedVerdict fuse;  // over every engine that answered
  base::json message;           // {"type":"report","tab","seq","nav","report","sign_in","private","corrections",
                                //  "ormik","claude","openai","local","fuse","pending"}
  bool pending = false;         // an engine is still asked
};
// The full verdict of a page with a report: its analysis fused with every engine that answered. The read
// pane's card and the tab's badge both show this one.
analysis::FusedVerdict fuse_page_verdict(const PageVerdict& page);
// The person's words on a site, as the report and the tab carry them: one boolean per head they marked.
base::json corrections_json(const HostCorrections& c);
// None without the tab or a report.
std::optional<ReportMessage> build_report_message(TabVerdictState& state, TabId tab);

// What an "ai_built" correction keeps of the page it was made on: the fused score and "fingerprint" when
// the report names the builder, else "indirect". None without a report, or when the publisher itself
// declares the site AI-built ("agent_provenance"): such a page teaches the Likely line nothing.
std::optional<store::CorrectionContext> ai_built_correction_context(const PageVerdict* page);

// Recomputes and publishes everything that depends on the tab's verdict: the report (for the active tab
// of the instance on screen), the verdict memory (never for private tabs), the tab state, the content
// filter, and the gate, first match winning: impersonation, known AI service, the user's "AI-built" mark,
// AI-written content, a gate-worthy verdict; otherwise the gate opens. Nothing without the tab or a report.
void refresh_tab_verdict(TabVerdictState& state, TabId tab);

// The gate of known AI services (no scan needed); true when it held the page back.
bool gate_known_ai_service(TabVerdictState& state, TabId tab);
// Holds the page back as AI-built with `verdict` as the gate's verdict object.
void post_ai_gate(TabVerdictState& state, TabId tab, base::json verdict);
// The user chose to see the page anyway: its host is exempt for the life of the instance, its gate opens
// and its content filter is configured again.
void allow_once(TabVerdictState& state, TabId tab);
// Lifts a blocked gate and judges the page again.
void release_tab_gate(TabVerdictState& state, TabId tab);
// The late check of navigation `nav`: a page whose analysis never came is marked "unreadable".
void mark_page_unreadable(TabVerdictState& state, TabId tab, uint64_t nav);
// The tab model's older name of the same check.
inline void mark_search_page(TabVerdictState& state, TabId tab, uint64_t nav) { mark_page_unreadable(state, tab, nav); }

// Whether `host` (any case, trailing dots ignored) is in one of the site-rule host sets.
bool host_in_rule_set(const std::unordered_set<std::string>& hosts, std::string_view host);

// The two rule sets from the site_rules rows; rules other than "always_show" and "no_score" are ignored.
SiteRuleSets site_rule_sets_from_rows(const std::vector<store::SiteRule>& rows);

}  // namespace quorvel::verdict
