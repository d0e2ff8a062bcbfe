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
#include "shell/core/verdict_access.h"

namespace quorvel::verdict {
class ScanPool;
class TabVerdictState;
}

namespace quorvel::shell {

// Starts the scan pool and sets the page-message handler. Call once, after install_tabs.
void install_verdicts(BrowserContext& ctx);


}  // namespace quorvel::shell
