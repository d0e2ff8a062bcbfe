/*
 * Gives the verdict code its access to tabs, instance state and the chrome through two adapters.
 * ShellPresentationHost serves the presentation of verdicts; ShellPageMessages serves messages
 * from pages and holds a presentation host over the same context and model for search results and
 * image checks. Tabs are looked up by id at each call, and a missing model or tab gives an empty
 * answer or no action. Instance state is read through ctx_.inst, so it belongs to whichever
 * instance is current at the call.
 */
#include "shell/core/agent_access.h"
#include "shell/verdict/shell_presentation_host.h"

#include <chrono>

#include "chrome/script_namespace.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/day_counters.h"
#include "shell/core/event_proxy.h"
#include "shell/core/settings_commit.h"
#include "shell/core/tab_access.h"
#include "shell/core/timers.h"
#include "tabs/model.h"
#include "tabs/page_favicon.h"
#include "tabs/verdict_tab_reader.h"
#include "verdict/image_checks.h"
#include "verdict/serp_messages.h"

namespace quorvel::shell {

// A model given at construction wins. Otherwise the context is asked again at every call, so no
// looked-up pointer is kept that could go stale.
tabs::TabModel* ShellPresentationHost::model() const { return model_ ? model_ : tab_model(ctx_); }

// One read of the tab yields several views: this takes the presented part, while message_tab below
// takes the message part of the same kind of read.
std::optional<verdict::PresentedTabFacts> ShellPresentationHost::tab_facts(verdict::TabId id) const {
  tabs::TabModel* m = model();
  tabs::Tab* tab = m ? m->tab_entry(id) : nullptr;
  if (tab == nullptr) return std::nullopt;
  return tabs::read_verdict_tab(*m, *tab).presented;
}

// The pointer leads into the tab's entry and is valid only as long as that entry: look it up again
// after anything that may close the tab.
verdict::TabPresentation* ShellPresentationHost::tab_presentation(verdict::TabId id) {
  tabs::TabModel* m = model();
  tabs::Tab* tab = m ? m->tab_entry(id) : nullptr;
  return tab ? &tab->page.presentation : nullptr;
}

const app::Settings& ShellPresentationHost::settings() const { return ctx_.inst->app_state.settings; }

verdict::VerdictMemory& ShellPresentationHost::memory() { return ctx_.inst->verdict_memory; }

const verdict::SiteRuleHosts& ShellPresentationHost::site_rules() const { return ctx_.inst->site_rule_hosts; }

verdict::HostCorrections ShellPresentationHost::host_corrections(std::string_view host) const {
  return verdict::host_corrections(ctx_.inst->corrections, host);
}

// Passes on the whole address, not just its host. Without a tab model nothing counts as exempt.
bool ShellPresentationHost::host_is_exempt(std::string_view url) const {
  tabs::TabModel* m = model();
  return m != nullptr && m->host_is_exempt(std::string(url));
}

std::unordered_set<std::string>& ShellPresentationHost::revealed_serp_hosts() {
  return ctx_.inst->revealed_serp_hosts;
}

std::optional<verdict::TabId> ShellPresentationHost::active_tab() const {
  tabs::TabModel* m = model();
  return m ? m->active_tab : std::nullopt;
}

// The instance being worked on need not be the one on screen: with current 2 and visible 0 this is
// false.
bool ShellPresentationHost::is_shown_instance() const { return ctx_.current_instance == ctx_.visible_instance; }

void ShellPresentationHost::post_to_chrome(base::json message) { shell::post_to_chrome(ctx_, message); }

void ShellPresentationHost::post_tab_state(verdict::TabId id) {
  if (tabs::TabModel* m = model()) m->post_tab_state(id);
}

// The script is dropped without notice when the tab is gone or has no web view, and the result of
// evaluate is discarded, so the caller learns nothing about its success.
void ShellPresentationHost::evaluate_page_script(verdict::TabId id, std::string script) {
  tabs::TabModel* m = model();
  tabs::Tab* tab = m ? m->tab_entry(id) : nullptr;
  // The page scripts are injected into the page's own world; the run's namespace replaces the prefix.
  if (tab != nullptr && tab->webview) (void)tab->webview->evaluate(chrome::with_script_namespace(script));
}

app::DayCounts& ShellPresentationHost::today() { return ctx_.inst->app_state.today; }

int32_t ShellPresentationHost::utc_offset_minutes() const { return ctx_.clock_offset_min; }

// Wall-clock milliseconds since the Unix epoch, with fractions cut off. The value can jump when
// the system clock is set, so it does not suit measuring short intervals.
int64_t ShellPresentationHost::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void ShellPresentationHost::arm_ui_timer() { shell::arm_ui_timer(ctx_); }

void ShellPresentationHost::refresh_today_all_tabs() {
  if (tabs::TabModel* m = model()) shell::refresh_today_all_tabs(ctx_, *m);
}

// The proxy is bound to the instance current when the poster is made, not when a task is posted,
// so a late result is addressed to the instance that asked for it. The poster holds no pointer to
// this host and may outlive it. Each task gets a host of its own, valid only during that call.
verdict::PresentationPoster ShellPresentationHost::task_poster() {
  EventProxy proxy = ctx_.inst->event_proxy.for_instance(ctx_.current_instance);
  return [proxy](verdict::PresentationTask task) {
    return post_task_to_main(proxy, [task = std::move(task)](BrowserContext& c) {
      ShellPresentationHost host(c);
      task(host);
    });
  };
}

namespace {

class ShellPageMessages final : public verdict::PageMessageHost {
 public:
  // The model may be null; the inner presentation host gets the same value, so both resolve tabs
  // in the same way.
  ShellPageMessages(BrowserContext& ctx, tabs::TabModel* model) : ctx_(ctx), model_(model), presentation_(ctx, model) {}

  std::optional<verdict::PageMessageTab> message_tab(verdict::TabId id) const override {
    tabs::TabModel* m = model();
    tabs::Tab* tab = m ? m->tab_entry(id) : nullptr;
    if (tab == nullptr) return std::nullopt;
    return tabs::read_verdict_tab(*m, *tab).message;
  }
  bool agent_session_active() const override { return shell::agent_session_active(ctx_); }
  // This is the live settings object, not a copy. Whoever changes it has to copy it first, to have
  // the earlier values that commit_settings takes as `before`.
  app::Settings& app_settings() override { return ctx_.inst->app_state.settings; }
  void commit_settings(const app::Settings& before) override { commit_changed_settings(ctx_, before); }
  // The ready flag belongs to the tab, the snapshot flag to its page. Both are only raised here: a
  // call with snapshot_follows false leaves an earlier expectation in place.
  void mark_document_ready(verdict::TabId id, bool snapshot_follows) override {
    tabs::TabModel* m = model();
    tabs::Tab* tab = m ? m->tab_entry(id) : nullptr;
    if (tab == nullptr) return;
    tab->document_ready = true;
    if (snapshot_follows) tab->page.snapshot_expected = true;
  }
  void mark_sign_in_expected(verdict::TabId id) override {
    tabs::TabModel* m = model();
    if (tabs::Tab* tab = m ? m->tab_entry(id) : nullptr) tab->page.sign_in_expected = true;
  }
  void post_navigation_state(verdict::TabId id) override {
    if (tabs::TabModel* m = model()) m->post_navigation_state(id);
  }
  void post_if_current(verdict::TabId id, base::json message) override {
    if (tabs::TabModel* m = model()) m->post_if_current(id, std::move(message));
  }

  // Highlights reach the knowledge side before the page-message handler; one that comes here was refused.
  void highlight(verdict::TabId, verdict::Highlight) override {}
  // Search results and image checks act through presentation_, so they see the same tabs and
  // settings as the rest of the presentation code.
  void serp(verdict::TabId id, verdict::SerpMessage message) override {
    verdict::serp_results_message(presentation_, id, message);
  }
  void serp_show(verdict::TabId id, std::string host) override { verdict::serp_show(presentation_, id, host); }
  void local_media(verdict::TabId id, verdict::LocalMedia message) override {
    verdict::start_image_check(presentation_, id, std::move(message));
  }
  void favicon(verdict::TabId id, std::string href) override {
    if (tabs::TabModel* m = model()) tabs::handle_page_favicon(*m, id, href);
  }

 private:
  tabs::TabModel* model() const { return model_ ? model_ : tab_model(ctx_); }

  BrowserContext& ctx_;
  tabs::TabModel* model_;
  ShellPresentationHost presentation_;
};

}  // namespace

// The returned host keeps a reference to ctx and the bare model pointer, so both have to outlive
// it. With a null model it looks the model up at each call.
std::unique_ptr<verdict::PageMessageHost> make_page_message_host(BrowserContext& ctx, tabs::TabModel* model) {
  return std::make_unique<ShellPageMessages>(ctx, model);
}

}  // namespace quorvel::shell
