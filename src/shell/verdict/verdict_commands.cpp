#include "shell/verdict/verdict_commands.h"

#include <cstdio>

#include "chrome/ui_command.h"
#include "shell/core/dispatcher.h"
#include "shell/core/tab_access.h"
#include "shell/verdict/shell_presentation_host.h"
#include "shell/verdict/verdict_wiring.h"
#include "tabs/model.h"
#include "verdict/page_messages.h"
#include "verdict/page_tasks.h"
#include "verdict/serp_labels.h"
#include "verdict/tab_verdict.h"
#include "verdict/tab_verdict_state.h"

namespace quorvel::shell {

verdict::EngineNotePage engine_note_page(const tabs::Tab& tab) {
  const auto& report = tab.page.report;
  return verdict::EngineNotePage{report != nullptr, report && report->sign_in, tab.is_private,
                                 tab.page.report_scan_token, tab.page.construction_hash,
                                 report ? report->url : std::string()};
}

void rescan_active_tab(tabs::TabModel& model, verdict::TabVerdictState& state) {
  tabs::Tab* tab = model.active_tab ? model.tab_entry(*model.active_tab) : nullptr;
  if (tab == nullptr) return;
  tab->user_adopted = true;
  tab->page.manual_rescan = true;
  tab->page.pending_snapshot_key.reset();
  // A full scan: the page's own check after a load sends nothing for a page that did not change, and the
  // person asked for exactly that page to be read again.
  if (tab->webview) state.evaluate_in_tab(tab->id, verdict::rescan_script());
}

void explain_active_tab(tabs::TabModel& model, verdict::TabVerdictState& state, const app::Settings& settings,
                        verdict::EngineCaches& caches, const std::optional<std::string>& engine) {
  auto chosen = verdict::explain_engine_for(engine, settings.explain_engine);
  if (!chosen) {
    std::fprintf(stderr, "ignored explain: unknown engine\n");
    return;
  }
  tabs::Tab* tab = model.active_tab ? model.tab_entry(*model.active_tab) : nullptr;
  if (tab == nullptr) return;
  tab->user_adopted = true;
  TabId id = tab->id;
  switch (*chosen) {
    case app::ExplainEngine::Claude:
      state.cloud_privacy_note(id, true);
      break;
    case app::ExplainEngine::OpenAi: {
      verdict::EngineNotePage page = engine_note_page(*tab);
      std::optional<verdict::AnalysedPage> analysed;
      if (page.has_report) analysed = verdict::AnalysedPage{page.seq, page.analysis_key, page.report_url};
      (void)verdict::prepare_openai_check(verdict::engine_note_settings(settings), caches, page, analysed,
                                          tab->page.engines[verdict::kOpenAiEngine]);
      break;
    }
    case app::ExplainEngine::Local:
      state.schedule_local_model_check(id, false);
      break;
  }
  verdict::refresh_tab_verdict(state, id);
}

void rescan_active_tab(BrowserContext& ctx) {
  tabs::TabModel* m = tab_model(ctx);
  verdict::TabVerdictState* state = verdict_state(ctx);
  if (m != nullptr && state != nullptr) rescan_active_tab(*m, *state);
}

void explain_active_tab(BrowserContext& ctx, const std::optional<std::string>& engine) {
  tabs::TabModel* m = tab_model(ctx);
  verdict::TabVerdictState* state = verdict_state(ctx);
  if (m == nullptr || state == nullptr) {
    // Still refused the same way when no tab is there to explain.
    if (!verdict::explain_engine_for(engine, app::ExplainEngine::Claude)) {
      std::fprintf(stderr, "ignored explain: unknown engine\n");
    }
    return;
  }
  explain_active_tab(*m, *state, ctx.inst->app_state.settings, ctx.inst->engine_caches, engine);
}

std::optional<base::json> serp_labels_message(BrowserContext& ctx, tabs::TabModel* model, TabId tab) {
  ShellPresentationHost presentation(ctx, model);
  auto labels = verdict::label_serp_results(presentation, tab);
  if (!labels) return std::nullopt;
  return std::move(labels->message);
}

void install_presentation(BrowserContext& ctx) {
  chain_ui_command(ctx, [](BrowserContext& c, const chrome::UiCommand& command) {
    auto* show = std::get_if<chrome::ui::SerpShow>(&command);
    if (show == nullptr) return false;
    ShellPresentationHost host(c);
    verdict::handle_serp_show_command(host, show->host);
    return true;
  });
}

}  // namespace quorvel::shell
