// The site rules of the current instance over the shell's context and its tab model: loading them at
// start, the "site_rule" command, the tabs' "site" messages, and forgetting them with the corrections after
// browsing data is cleared. Main thread only.
#include "shell/core/verdict_access.h"

#include <cstdio>

#include "shell/core/chrome_queue.h"
#include "shell/core/tab_access.h"
#include "shell/verdict/shell_presentation_host.h"
#include "shell/verdict/verdict_wiring.h"
#include "store/corrections.h"
#include "tabs/model.h"
#include "verdict/content_filter.h"
#include "verdict/gate_seam.h"
#include "verdict/page_tasks.h"
#include "verdict/site_rules.h"

namespace quorvel::shell {
namespace {

class ShellSiteRuleTabs final : public verdict::SiteRuleTabs {
 public:
  explicit ShellSiteRuleTabs(BrowserContext& ctx) : ctx_(ctx) {}

  verdict::SiteRuleHosts& site_rule_hosts() override { return ctx_.inst->site_rule_hosts; }
  std::optional<verdict::TabId> active_tab() override {
    tabs::TabModel* m = tab_model(ctx_);
    return m ? m->active_tab : std::nullopt;
  }
  std::optional<verdict::SiteTab> site_tab(verdict::TabId id) override {
    tabs::Tab* t = tab(id);
    if (t == nullptr) return std::nullopt;
    return verdict::SiteTab{t->url, t->is_private, t->page.skip_reason == verdict::kSkipByYou,
                            t->page.report != nullptr};
  }
  void post_to_chrome(base::json message) override { shell::post_to_chrome(ctx_, message); }
  void configure_content_filter(verdict::TabId id) override {
    ShellPresentationHost host(ctx_);
    verdict::configure_content_filter(host, id);
  }
  void release_tab_gate(verdict::TabId id) override {
    if (tabs::TabModel* m = tab_model(ctx_))
      verdict::release_tab_gate(*m, id, [this](verdict::TabId t) { refresh_tab_verdict(t); });
  }
  void skip_by_you(verdict::TabId id) override {
    if (tabs::TabModel* m = tab_model(ctx_)) verdict::set_tab_skip_reason(*m, id, verdict::kSkipByYou);
  }
  void end_skip_and_rescan(verdict::TabId id) override {
    tabs::Tab* t = tab(id);
    if (t == nullptr) return;
    t->page.skip_reason = verdict::kNotSkipped;
    if (t->webview) (void)t->webview->evaluate(verdict::rescan_script());
  }
  void post_tab_state(verdict::TabId id) override {
    if (tabs::TabModel* m = tab_model(ctx_)) m->post_tab_state(id);
  }
  void refresh_tab_verdict(verdict::TabId id) override { shell::refresh_tab_verdict(ctx_, id); }
  void store_site_rule(std::string host, std::string rule, bool on) override {
    if (!ctx_.inst->db) {
      std::fputs("database thread is not running; dropped a job\n", stderr);
      return;
    }
    store::set_site_rule_job(*ctx_.inst->db, std::move(host), std::move(rule), on);
  }
  std::unordered_set<std::string>& revealed_serp_hosts() override { return ctx_.inst->revealed_serp_hosts; }
  void forget_corrections() override {
    ctx_.inst->corrections = {};
    learning_snapshot(ctx_);
  }

 private:
  tabs::Tab* tab(verdict::TabId id) {
    tabs::TabModel* m = tab_model(ctx_);
    return m ? m->tab_entry(id) : nullptr;
  }

  BrowserContext& ctx_;
};

}  // namespace

void load_site_rules_of_instance(BrowserContext& ctx) {
  if (!ctx.inst->db) return;
  store::request_site_rules(&*ctx.inst->db, [](store::ContextRef ref, base::Result<std::vector<store::SiteRule>> rows) {
    ShellSiteRuleTabs tabs(ref.get());
    verdict::apply_loaded_site_rules(tabs, std::move(rows));
  });
}

void change_site_rule(BrowserContext& ctx, std::string_view rule, bool on) {
  ShellSiteRuleTabs tabs(ctx);
  verdict::change_site_rule(tabs, rule, on);
}

void post_site_state(BrowserContext& ctx, TabId tab) {
  ShellSiteRuleTabs tabs(ctx);
  verdict::post_site_state(tabs, tab);
}

void forget_site_rules_and_corrections(BrowserContext& ctx) {
  ShellSiteRuleTabs tabs(ctx);
  verdict::forget_site_rules_and_corrections(tabs);
}

}  // namespace quorvel::shell
