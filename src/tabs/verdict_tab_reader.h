// One reading of a tab of the tab model for every verdict handler: the page-judging facts, what the
// page-message handler checks beyond them, and the facts the search labels, content filter and image checks
// read. Main thread only.
#pragma once

#include "tabs/model.h"
#include "verdict/page_messages.h"
#include "verdict/presentation_host.h"
#include "verdict/tab_verdict_state.h"

namespace quorvel::tabs {

struct VerdictTabReading {
  verdict::TabFacts facts;
  verdict::PageMessageTab message;
  verdict::PresentedTabFacts presented;
};

// The web view's address is asked for (none without a view or when it has none).
VerdictTabReading read_verdict_tab(const TabModel& model, Tab& tab);

}  // namespace quorvel::tabs
