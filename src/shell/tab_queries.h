// The tab facts that the library, the local AI and the performance panel ask for, answered from the current
// instance's tab model. The pure readers take a tab model so they can be checked without a browser.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/engine_state.h"
#include "library/library_host.h"
#include "localai/local_host.h"
#include "shell/context.h"

namespace quorvel::tabs {
class TabModel;
struct Tab;
}  // namespace quorvel::tabs

namespace quorvel::shell {

// The open tabs in strip order (pinned first); the address only for http and https pages.
std::vector<library::TabCandidate> tab_candidates_of(tabs::TabModel& model);
// The private flag and the title (none when empty) of a tab.
library::TabFacts tab_facts_of(const tabs::Tab& tab);
// The tab's analysed page as the local chat may use it; nothing before the page has an analysis record.
std::optional<localai::CurrentPage> current_page_of(const tabs::Tab& tab);

// Fills the context's tab queries; members another part of the shell filled already are kept.
void install_tab_queries(BrowserContext& ctx);

}  // namespace quorvel::shell
