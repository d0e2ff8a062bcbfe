// What verdict presentation redoes on every tab after a settings change: the content filter's
// configuration, and the search labels (or, when the snippet filter changed, a fresh report of the page's
// results, since snippet scores are only kept while it is on); then every other tab is judged again and the
// page on screen is treated as a page just shown.
#pragma once

#include <string_view>
#include <vector>

#include "verdict/presentation_host.h"
#include "verdict/tab_verdict_state.h"

namespace quorvel::verdict {

// Asks a search page to send its results again (written with the page-global prefix).
inline constexpr std::string_view kSerpResendScript = "window.__quorvelSerp && window.__quorvelSerp.resend()";

void refresh_tabs_after_settings(PresentationHost& host, const std::vector<TabId>& tabs, const app::Settings& old);

// After refresh_tabs_after_settings: each tab without search results has its verdict recomputed (a tab
// without an analysis only by the known-service gate, which lets the page go when it no longer applies),
// and the visibility is applied. Then the active tab: its automatic local-model check (not in a private tab,
// not for a sign-in page or one that draws a signed-in note), a fresh report of search results when the AI
// filter is on and none are held, the cloud assistant's automatic note, and its verdict once more.
// `now` is the settings after the change.
void judge_tabs_after_settings(TabVerdictState& state, const std::vector<TabId>& tabs, const app::Settings& now);

}  // namespace quorvel::verdict
