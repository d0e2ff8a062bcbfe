// What the other wirings ask of page judging: a tab's verdict published again, the scan pool, the tab model as
// the verdict routines see it, and the learned "Likely" line. The verdict wiring (shell/verdict) answers these.
#pragma once

#include "app/settings.h"
#include "base/json.h"
#include "shell/core/context.h"

namespace quorvel::verdict {
class ScanPool;
class TabVerdictState;
}

namespace quorvel::shell {

// Publishes the tab's verdict again (its report, gate and tab state) in the current instance.
void refresh_tab_verdict(BrowserContext& ctx, TabId tab);

// Page judging's part of a settings change, for every tab of the current instance: results of a local or
// OpenAI model the user has changed are forgotten (and verdicts published again), every page's content
// filter is configured anew, and search-result pages are labelled again or asked to resend their results.
void verdicts_after_settings(BrowserContext& ctx, const app::Settings& previous);

// The process's scan pool; null before install_verdicts.
verdict::ScanPool* scan_pool(BrowserContext& ctx);

// The tab model as the verdict routines see it (always the current instance's); null before install_verdicts.
verdict::TabVerdictState* verdict_state(BrowserContext& ctx);

// Recomputes the line (the process-wide one the verdict fusion reads) and posts the learning state; when
// the line moved, or with `republish` (the corrections themselves changed), the active tab's verdict is
// published again.
void learning_snapshot(BrowserContext& ctx, bool republish = false);
// {"type":"learning", ...} for the current instance.
base::json learning_message(const BrowserContext& ctx);

}  // namespace quorvel::shell
