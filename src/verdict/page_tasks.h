// The main-thread side of page scanning: page messages from a tab's web view, what the scan workers post
// back (a report, a failed scan, a message they decoded, a tab to ask again), and the page-state tasks
// (site rules and site zoom read from the profile, the delayed rescan). Each one checks that the tab is
// still on the page the work was for and drops it silently otherwise. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/corrections.h"
#include "verdict/page_messages.h"
#include "verdict/scan_pool.h"
#include "verdict/tab_verdict_state.h"

namespace quorvel::verdict {

// A message posted on a tab's "ipc" channel: decoded at once when short, else handed to the scan pool.
void on_page_ipc(TabVerdictState& state, PageMessageHost& messages, ScanPool& pool, TabId tab, std::string_view frame_url, std::string body);

// Routes one worker event to its handler below.
void handle_scan_event(TabVerdictState& state, PageMessageHost& messages, ScanPool& pool, ScanEvent event);

// A report for the tab's current scan: kept (with the engine results of an unchanged construction),
// the engines prepared, the verdict published. Any other report is dropped.
void on_scan_result(TabVerdictState& state, ScanResultEvent event);
// The tab's current scan gave no report: the page is "unreadable".
void on_scan_failed(TabVerdictState& state, const ScanFailedEvent& event);
// A long message a worker decoded, acted on when it is still the tab's newest and the tab's page.
void on_page_message_parsed(TabVerdictState& state, PageMessageHost& messages, const ScanPool& pool,
                            MessageDecodedEvent event);
// A tab whose work the busy workers could not take: its page is asked for a fresh snapshot a second later.
void on_rescan_later(TabVerdictState& state, const RescanLaterEvent& event);
// The second is over: asks the page when the tab is still where it was and may be scored.
void rescan_tab_after_delay(TabVerdictState& state, TabId tab, uint64_t nav, uint64_t scan);

// The site rules read from the profile.
void on_site_rules_read(TabVerdictState& state, base::Result<std::vector<store::SiteRule>> rows);

// The script that asks a page for a forced snapshot, in the run's namespace.
std::string rescan_script();

}  // namespace quorvel::verdict
