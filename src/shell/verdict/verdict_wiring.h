// shell/verdict: the wiring of page judging: the scan pool, page messages, verdict presentation's host
// (shell_presentation_host), the "rescan", "explain" and "serp_show" commands, the local engine, site rules,
// the learned line, the evidence board's host. It builds on the core (shell/core) and src/verdict.
//
// Page judging in the browser: the scan pool started once for the process, its workers' events run as
// main-loop tasks in the instance of their tab, page messages handed to the verdict handlers, and the tab
// model seen by those handlers through their TabVerdictState interface.
#pragma once

#include <memory>

#include "shell/core/context.h"

namespace quorvel::verdict {
class ScanPool;
class TabVerdictState;
}

namespace quorvel::shell {

// Starts the scan pool and sets the page-message handler. Call once, after install_tabs.
void install_verdicts(BrowserContext& ctx);

// Publishes the tab's verdict again (its report, gate and tab state) in the current instance.
void refresh_tab_verdict(BrowserContext& ctx, TabId tab);

// The process's scan pool; null before install_verdicts.
verdict::ScanPool* scan_pool(BrowserContext& ctx);

// The tab model as the verdict routines see it (always the current instance's); null before install_verdicts.
verdict::TabVerdictState* verdict_state(BrowserContext& ctx);

}  // namespace quorvel::shell
