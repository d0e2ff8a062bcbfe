// What the other wirings ask of page judging: a tab's verdict published again, the scan pool, the tab model as
// the verdict routines see it, the chrome's "rescan" and "explain", a search page's labels, the site rules and
// the learned "Likely" line. The verdict wiring (shell/verdict) answers these.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "base/json.h"
#include "shell/core/context.h"

namespace quorvel::tabs {
class TabModel;
}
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
// The chrome's "learning.get" and "learning.reset".
void handle_learning_command(BrowserContext& ctx, base::json& command);

// The chrome's "rescan" and "explain" for the active tab of the current instance.
void rescan_active_tab(BrowserContext& ctx);
void explain_active_tab(BrowserContext& ctx, const std::optional<std::string>& engine);

// The "serp" message of the tab's search page labels in `model` (null: the current instance's); none when
// the tab has no labelled results.
std::optional<base::json> serp_labels_message(BrowserContext& ctx, tabs::TabModel* model, TabId tab);

// The site rules of the current instance over the shell's context and its tab model (main thread only):
// starts the database read of the instance's site rules, whose rows replace the instance's sets on the main
// thread (nothing without a database).
void load_site_rules_of_instance(BrowserContext& ctx);
// The chrome's "site_rule" {rule, on} for the active tab.
void change_site_rule(BrowserContext& ctx, std::string_view rule, bool on);
// Posts the tab's "site" message when it is the active tab (and reconfigures its content filter).
void post_site_state(BrowserContext& ctx, TabId tab);
// The site rules and the corrections forgotten after browsing data is cleared.
void forget_site_rules_and_corrections(BrowserContext& ctx);

}  // namespace quorvel::shell
