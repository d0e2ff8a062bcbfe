#include "shell/verdict/verdict_wiring.h"

#include <cstdio>

#include "chrome/startup_trace.h"
#include "localai/local_check.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/day_counters.h"
#include "shell/core/event_proxy.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "shell/core/timers.h"
#include "shell/verdict/local_engine_wiring.h"
#include "shell/verdict/shell_presentation_host.h"
#include "shell/core/verdict_access.h"
#include "shell/verdict/verdict_commands.h"
#include "tabs/model.h"
#include "tabs/verdict_state.h"
#include "url/predicates.h"
#include "verdict/content_filter.h"
#include "verdict/page_tasks.h"
#include "verdict/privacy_notes.h"
#include "verdict/scan_pool.h"
#include "verdict/settings_refresh.h"
#include "verdict/tab_verdict.h"
#include "verdict/tab_verdict_state.h"
#include "verdict/verdict_memory.h"

namespace quorvel::shell {
namespace {

// The current instance's tab model as the verdict handlers see it, with the instance's site rules, verdict
// memory and engine caches.
class ModelVerdictState final : public tabs::TabModelVerdicts {
 public:
  explicit ModelVerdictState(BrowserContext& ctx)
      : TabModelVerdicts([&ctx] { return tab_model(ctx); }), ctx_(ctx) {}

  verdict::SiteRuleSets& site_rules() override { return ctx_.inst->site_rule_hosts; }
  void post_active_site_state() override {
    tabs::TabModel* m = model();
    if (m != nullptr && m->active_tab) shell::post_site_state(ctx_, *m->active_tab);
  }
  void remember_page_verdict(verdict::TabId id, const std::string& url, const verdict::SiteVerdict& record) override {
    tabs::Tab* tab = tab_of(id);
    if (tab == nullptr || tab->is_private) return;
    bool sign_in = tab->page.report && tab->page.report->sign_in;
    verdict::remember_page_verdict(ctx_.inst->verdict_memory, url, record, sign_in);
  }
  // Ormik's start state for the page; a Rescan the user pressed lets a private tab's page through once.
  void prepare_ormik_state(verdict::TabId id) override {
    tabs::Tab* tab = tab_of(id);
    if (tab == nullptr) return;
    verdict::prepare_ormik_state(verdict::engine_note_settings(ctx_.inst->app_state.settings),
                                 ctx_.inst->engine_caches, engine_note_page(*tab), tab->page.manual_rescan,
                                 tab->page.site_check);
  }
  // The cloud assistant's start state for the page, keyed by the page's construction hash.
  void cloud_privacy_note(verdict::TabId id, bool asked) override {
    tabs::Tab* tab = tab_of(id);
    if (tab == nullptr) return;
    verdict::EngineNotePage page = engine_note_page(*tab);
    verdict::prepare_claude_check(verdict::engine_note_settings(ctx_.inst->app_state.settings),
                                  ctx_.inst->engine_caches, page, asked, tab->page.engines[verdict::kClaudeEngine]);
  }

  void count_page_read(verdict::TabId tab) override {
    if (tabs::TabModel* m = model()) update_daily_counter(ctx_, *m, tab);
  }

  void configure_content_filter(verdict::TabId tab) override {
    ShellPresentationHost host(ctx_);
    verdict::configure_content_filter(host, tab);
  }
  // The local AI's page check; its finished states come back through install_local_engine_states.
  void schedule_local_model_check(verdict::TabId tab, bool automatic) override {
    localai::schedule_local_model_check(local_ai_of(ctx_), tab, automatic);
  }

 private:
  tabs::Tab* tab_of(verdict::TabId id) {
    tabs::TabModel* m = model();
    return m ? m->tab_entry(id) : nullptr;
  }

  BrowserContext& ctx_;
};

}  // namespace

struct VerdictWiring {
  explicit VerdictWiring(BrowserContext& ctx) : state(ctx) {}
  ModelVerdictState state;
  std::shared_ptr<verdict::ScanPool> pool;
};

namespace {

verdict::TabId event_tab(const verdict::ScanEvent& event) {
  return std::visit([](const auto& e) { return e.tab; }, event);
}

// A worker's event, on the main thread, in the instance that holds its tab.
void run_scan_event(BrowserContext& ctx, verdict::ScanEvent event) {
  VerdictWiring* w = ctx.verdict_wiring.get();
  auto instance = instance_of_tab(ctx, event_tab(event));
  if (w == nullptr || !w->pool || !instance) return;
  run_in_instance(ctx, *instance, [&] {
    auto messages = make_page_message_host(ctx);
    verdict::handle_scan_event(w->state, *messages, *w->pool, std::move(event));
  });
}

}  // namespace

void install_verdicts(BrowserContext& ctx) {
  auto wiring = std::make_shared<VerdictWiring>(ctx);
  EventProxy proxy = ctx.inst->event_proxy;
  wiring->pool = verdict::ScanPool::start([proxy](verdict::ScanEvent event) {
    auto shared = std::make_shared<verdict::ScanEvent>(std::move(event));
    post_task_to_main(proxy, [shared](BrowserContext& c) { run_scan_event(c, std::move(*shared)); });
  });
  ctx.verdict_wiring = wiring;
  install_presentation(ctx);
  install_local_engine_states(ctx, wiring->state);
  ctx.handlers.page_ipc = [](BrowserContext& c, event::PageIpc& e) {
    if (VerdictWiring* w = c.verdict_wiring.get(); w != nullptr && w->pool) {
      auto messages = make_page_message_host(c);
      verdict::on_page_ipc(w->state, *messages, *w->pool, e.tab, e.frame_url, std::move(e.body));
    }
  };
  // The workers finish what they hold before the browser's state goes away.
  ctx.exit_steps.push_back([](BrowserContext& c) {
    if (c.verdict_wiring) c.verdict_wiring->pool.reset();
  });
}

verdict::TabVerdictState* verdict_state(BrowserContext& ctx) {
  return ctx.verdict_wiring ? &ctx.verdict_wiring->state : nullptr;
}

void refresh_tab_verdict(BrowserContext& ctx, TabId tab) {
  if (VerdictWiring* w = ctx.verdict_wiring.get()) verdict::refresh_tab_verdict(w->state, tab);
}

void verdicts_after_settings(BrowserContext& ctx, const app::Settings& previous) {
  VerdictWiring* w = ctx.verdict_wiring.get();
  tabs::TabModel* m = tab_model(ctx);
  if (w == nullptr || m == nullptr) return;
  const app::Settings& now = ctx.inst->app_state.settings;
  const std::vector<TabId> tabs = m->ordered_tab_ids();
  const bool local_changed = now.local_model != previous.local_model;
  const bool openai_changed = now.openai_model != previous.openai_model || now.openai_source != previous.openai_source;
  // Another model's answers are not this one's: they are asked for again when wanted.
  if (openai_changed) ctx.inst->engine_caches.openai.clear();
  auto& set_local_state = services(ctx).tabs.set_tab_local_state;
  if (local_changed || openai_changed) {
    for (TabId id : tabs) {
      verdict::PageVerdict* page = w->state.page_verdict(id);
      if (page == nullptr) continue;
      if (openai_changed) page->engines[verdict::kOpenAiEngine] = analysis::EngineOff{};
      // Through the tabs' own record of local states, which the published verdict reads.
      if (local_changed && set_local_state) set_local_state(ctx, id, analysis::EngineOff{});
      else if (local_changed) page->engines[verdict::kLocalModelEngine] = analysis::EngineOff{};
    }
  }
  ShellPresentationHost host(ctx, m);
  verdict::refresh_tabs_after_settings(host, tabs, previous);
  verdict::judge_tabs_after_settings(w->state, tabs, now);
}

verdict::ScanPool* scan_pool(BrowserContext& ctx) {
  return ctx.verdict_wiring ? ctx.verdict_wiring->pool.get() : nullptr;
}

}  // namespace quorvel::shell
