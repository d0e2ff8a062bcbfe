// The verdict seam that the shell and the tab model call: acting on a decoded page report, publishing a
// tab's verdict and report, the AI gate, the search-page "unreadable" mark and the site-rule host test.
// (The gate state, page visibility and site-rule loading half lives beside it.) Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/fusion.h"
#include "base/json.h"
#include "store/corrections.h"
#include "verdict/tab_verdict_state.h"

namespace quorvel::verdict {

// Acts on one page report of a tab: a ready document, a snapshot (to the tab's snapshot intake with its
// page key, computed when not given), a page closing itself, the new-tab page asking for the address
// field. Other kinds are not acted on yet.
void handle_page_loaded(TabVerdictState& state, TabId tab, PageReport report, std::optional<uint64_t> page_key);

// The fused verdict of the tab's report over every engine that answered, and the "report" message:
// {"type":"report","tab","report","fuse","sign_in","private"}. None without the tab or a report.
std::optional<std::pair<analysis::FusedVerdict, base::json>> build_report_message(TabVerdictState& state, TabId tab);

// Publishes the tab's verdict: its tab state, the report message when it is the active tab on screen, and
// a "checking" gate opened. Nothing without the tab or a report.
void refresh_tab_verdict(TabVerdictState& state, TabId tab);

// Holds the page back as AI-built: keeps `verdict`, blocks the gate, tells the chrome when the tab is on
// screen, and counts the day's warned pages again.
void post_ai_gate(TabVerdictState& state, TabId tab, base::json verdict);

// A page that finished loading without a snapshot, and is no search-results page, is "unreadable".
void mark_search_page(TabVerdictState& state, TabId tab, uint64_t load_gen);

// Whether `host` (any case, trailing dots ignored) is in one of the site-rule host sets.
bool host_in_rule_set(const std::unordered_set<std::string>& hosts, std::string_view host);

// The two rule sets from the site_rules rows; rules other than "always_show" and "no_score" are ignored.
SiteRuleSets site_rule_sets_from_rows(const std::vector<store::SiteRule>& rows);

}  // namespace quorvel::verdict
