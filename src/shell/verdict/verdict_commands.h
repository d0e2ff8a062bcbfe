// The chrome's "rescan" and "explain" commands for the active tab: judge the page again (the user asked,
// so the engines that wait for a request may run), or have one engine explain its verdict; and the chrome's
// "serp_show" command, which reveals a search result the labels hid.
#pragma once

#include <optional>
#include <string>

#include "app/settings.h"
#include "shell/core/context.h"
#include "shell/core/verdict_access.h"
#include "verdict/privacy_notes.h"

namespace quorvel::tabs {
class TabModel;
struct Tab;
}
namespace quorvel::verdict {
class TabVerdictState;
}

namespace quorvel::shell {

// The tab's page as the engine notes read it.
verdict::EngineNotePage engine_note_page(const tabs::Tab& tab);

// Marks the active tab's page as asked for, forgets its last snapshot so the next one is judged anew, and
// asks the page for a snapshot.
void rescan_active_tab(tabs::TabModel& model, verdict::TabVerdictState& state);

// Starts the named engine (or the explain_engine setting's) for the active tab and publishes its verdict
// again; an unknown engine is refused with a line on standard error.
void explain_active_tab(tabs::TabModel& model, verdict::TabVerdictState& state, const app::Settings& settings,
                        verdict::EngineCaches& caches, const std::optional<std::string>& engine);

// The chrome's serp_show command. Call once, after install_tabs.
void install_presentation(BrowserContext& ctx);

}  // namespace quorvel::shell
