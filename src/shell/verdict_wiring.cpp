#include "shell/verdict_wiring.h"

#include <cstdio>

#include "chrome/startup_trace.h"
#include "shell/chrome_queue.h"
#include "shell/event_proxy.h"
#include "shell/local_check_host.h"
#include "shell/tabs_wiring.h"
#include "shell/timers.h"
#include "tabs/model.h"
#include "tabs/site_zoom.h"
#include "url/predicates.h"
#include "verdict/page_tasks.h"
#include "verdict/scan_pool.h"
#include "verdict/tab_verdict_state.h"

namespace quorvel::shell {
namespace {

// The current instance's tab model as the verdict handlers see it. Each call looks the model up afresh,
// so the handlers always act on the instance that is current when they run.
class ModelVerdictState final : public verdict::TabVerdictState {
 public:
  explicit ModelVerdictState(BrowserContext& ctx) : ctx_(ctx) {}

  std::optional<verdict::TabFacts> tab_facts(verdict::TabId id) const override {
    tabs::Tab* tab = tab_of(id);
    if (tab == nullptr) return std::nullopt;
    verdict::TabFacts f;
    f.url = tab->url;
    f.load_gen = tab->page.load_gen;
    f.scan_token = tab->page.scan_token;
    f.gate = static_cast<verdict::GateState>(tab->page.gate_state);
    f.skip_reason = tab->page.skip_reason;
    f.pending_snapshot_key = tab->page.pending_snapshot_key;
    f.has_web_view = tab->webview != nullptr;
    f.is_private = tab->is_private;
    f.loading = tab->loading;
    f.pending_navigation = tab->navigation_pending;
    f.navigation_error = tab->navigation_error.has_value();
    f.has_serp_state = tab->page.serp.has_value();
    if (auto host = url::url_host(tab->url)) f.not_scored = verdict::host_rule_flags(model()->rules.rules, *host)[1] == 0;
    return f;
  }
  verdict::PageVerdict* page_verdict(verdict::TabId id) override {
    tabs::Tab* tab = tab_of(id);
    return tab == nullptr ? nullptr : &tab->page;
  }
  std::optional<verdict::TabId> active_tab() const override {
    tabs::TabModel* m = model();
    return m ? m->active_tab : std::nullopt;
  }
  bool is_active_visible_tab(verdict::TabId id) const override {
    tabs::TabModel* m = model();
    return m != nullptr && m->on_screen() && m->active_tab == id;
  }
  void on_document_ready(verdict::TabId id) override {
    if (tabs::Tab* tab = tab_of(id); tab != nullptr && !tab->document_ready) {
      tab->document_ready = true;
      model()->post_tab_state(id);
    }
  }
  void on_page_snapshot(verdict::TabId id, verdict::PageSnapshot snapshot, uint64_t page_key) override {
    if (tabs::TabModel* m = model()) m->on_page_snapshot(id, snapshot, page_key);
  }
  void close_tab(verdict::TabId id) override {
    if (tabs::TabModel* m = model()) m->close_tab(id);
  }
  void run_shortcut_if_allowed(verdict::TabId id, chrome::ShortcutAction action, uint8_t) override {
    tabs::Tab* tab = tab_of(id);
    if (tab == nullptr || !tab->shortcut_limiter.allow(std::chrono::steady_clock::now())) return;
    if (action == chrome::ShortcutAction::FocusAddress) post_to_chrome(base::json{{"type", "focus_address"}});
  }
  void post_tab_state(verdict::TabId id) override {
    if (tabs::TabModel* m = model()) m->post_tab_state(id);
  }
  void evaluate_in_tab(verdict::TabId id, std::string script) override {
    if (tabs::Tab* tab = tab_of(id); tab != nullptr && tab->webview) (void)tab->webview->evaluate(std::move(script));
  }
  void start_timer(std::chrono::milliseconds delay, std::function<void()> then) override {
    arm_timer(ctx_, delay, [then = std::move(then)](BrowserContext&) { then(); });
  }
  void post_to_chrome(base::json message) override { shell::post_to_chrome(ctx_, message); }
  void startup_trace_mark(std::string_view name) override { chrome::startup_trace_mark(std::string(name)); }
  verdict::VerdictSettings settings() const override {
    const app::Settings& s = ctx_.inst.app_state.settings;
    return verdict::VerdictSettings{s.local_auto, s.local_model.has_value(), s.claude_auto};
  }
  // The tab model keeps the rules it loaded; the handlers read them as the two host sets.
  verdict::SiteRuleSets& site_rules() override {
    rule_sets_ = {};
    if (tabs::TabModel* m = model()) {
      for (const auto& [host, flags] : m->rules.rules) {
        if (flags[0] == 0) rule_sets_.always_show.insert(host);
        if (flags[1] == 0) rule_sets_.no_score.insert(host);
      }
    }
    return rule_sets_;
  }
  void post_active_site_state() override {
    tabs::TabModel* m = model();
    if (m != nullptr && m->active_tab) verdict::load_site_rules(*m, *m->active_tab);
  }
  void refresh_tab_day(bool) override {}  // the day counters come with verdict presentation

  void post_gate_state(verdict::TabId id, verdict::GateState state) override {
    if (tabs::TabModel* m = model()) verdict::post_gate_state(*m, id, static_cast<uint8_t>(state));
  }
  void set_tab_gate_state(verdict::TabId id, uint8_t skip_reason) override {
    if (tabs::TabModel* m = model()) verdict::set_tab_gate_state(*m, id, skip_reason);
  }

  // The engines beyond the page's own analysis come with verdict presentation.
  void private_tab_ormik_note(verdict::TabId) override {}
  void cloud_privacy_note(verdict::TabId, bool) override {}
  void schedule_local_model_check(verdict::TabId tab, bool automatic) override {
    schedule_tab_local_check(ctx_, *this, tab, automatic);
  }

  std::optional<double> zoom_cache_get(const std::string& host, bool is_private) override {
    return tabs::site_zoom_cache().get(host, is_private);
  }
  bool zoom_cache_has_regular(const std::string& host) override { return tabs::site_zoom_cache().has_regular(host); }
  void zoom_cache_set(const std::string& host, double level) override {
    tabs::site_zoom_cache().set(host, false, level);
  }
  std::optional<std::string> tab_zoom_host(verdict::TabId id) override {
    tabs::TabModel* m = model();
    auto address = m ? m->bookmarkable_tab_url(id) : std::nullopt;
    return address ? tabs::site_zoom_key(*address) : std::nullopt;
  }
  void set_tab_zoom(verdict::TabId id, double level) override {
    if (tabs::TabModel* m = model()) m->set_tab_zoom(id, level);
  }

 private:
  tabs::TabModel* model() const { return tab_model(ctx_); }
  tabs::Tab* tab_of(verdict::TabId id) const {
    tabs::TabModel* m = model();
    return m ? m->tab_entry(id) : nullptr;
  }

  BrowserContext& ctx_;
  verdict::SiteRuleSets rule_sets_;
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
  run_in_instance(ctx, *instance, [&] { verdict::handle_scan_event(w->state, *w->pool, std::move(event)); });
}

}  // namespace

void install_verdicts(BrowserContext& ctx) {
  auto wiring = std::make_shared<VerdictWiring>(ctx);
  EventProxy proxy = ctx.inst.event_proxy;
  wiring->pool = verdict::ScanPool::start([proxy](verdict::ScanEvent event) {
    auto shared = std::make_shared<verdict::ScanEvent>(std::move(event));
    post_task_to_main(proxy, [shared](BrowserContext& c) { run_scan_event(c, std::move(*shared)); });
  });
  ctx.verdict_wiring = wiring;
  ctx.handlers.page_ipc = [](BrowserContext& c, event::PageIpc& e) {
    if (VerdictWiring* w = c.verdict_wiring.get(); w != nullptr && w->pool)
      verdict::on_page_ipc(w->state, *w->pool, e.tab, e.frame_url, std::move(e.body));
  };
  // The workers finish what they hold before the browser's state goes away.
  ctx.exit_steps.push_back([](BrowserContext& c) {
    if (c.verdict_wiring) c.verdict_wiring->pool.reset();
  });
}

verdict::ScanPool* scan_pool(BrowserContext& ctx) {
  return ctx.verdict_wiring ? ctx.verdict_wiring->pool.get() : nullptr;
}

}  // namespace quorvel::shell
