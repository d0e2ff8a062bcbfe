// Search-result labels: from the tab's search state and what the instance remembers about each result's
// site, the label table the page's search script applies (hide, or keep with a note) and the "serp" chrome
// message listing what was hidden and kept; today's count of hidden results; the chrome's serp_show.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "verdict/presentation_host.h"

namespace quorvel::verdict {

inline constexpr std::size_t kMaxSerpQueryChars = 2048;
inline constexpr uint8_t kSnippetMarkScore = 48;
inline constexpr std::string_view kMarkedAiBuiltLabel = "AI-built (you marked this site)";

struct SerpLabels {
  base::json message;  // the "serp" chrome message
  base::json labels;   // key (host or page address) -> {hide, flag, score, verdict_label, platform[, slop, slop_score]}
};

// Pure apart from reading: none when the tab is gone or has no search state.
std::optional<SerpLabels> label_serp_results(PresentationHost& host, TabId tab);
// Posts the message (active tab of the shown instance only), counts newly hidden results for today and
// hands the labels to the page.
void apply_serp_labels(PresentationHost& host, TabId tab);
// Asks the page to show a host's hidden results; false when the tab is gone or has no view.
bool reveal_serp_result(PresentationHost& host, TabId tab, std::string_view host_json);
// The chrome command {"cmd": "serp_show", "host": text}.
void handle_serp_show_command(PresentationHost& host, std::string_view result_host);

// Whether the search text names the result's site: letters and digits of the query, lower-cased, hold a
// name label of the host (at least 3 bytes).
bool query_names_site(std::string_view query, std::string_view host);
// Letters and digits only (Unicode Alphabetic and Numeric), fully lower-cased.
std::string fold_for_site_match(std::string_view text);
// The local day number of `now_ms` at a UTC offset in minutes, rounded toward minus infinity.
int64_t local_day(int64_t now_ms, int32_t utc_offset_minutes);

}  // namespace quorvel::verdict
