// Verdict presentation in the browser: the search labels', content filter's and image checks' view of the
// browser (verdict::PresentationHost over the current instance's tab model and its run-long verdict memory),
// and the owners of the page messages that the page-message handler passes on. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "shell/core/context.h"
#include "verdict/local_engine_state.h"
#include "verdict/page_messages.h"
#include "verdict/presentation_host.h"

namespace quorvel::tabs {
class TabModel;
}

namespace quorvel::shell {

class ShellPresentationHost final : public verdict::PresentationHost {
 public:
  // `model`: the tab model to read instead of the current instance's (a test's own).
  explicit ShellPresentationHost(BrowserContext& ctx, tabs::TabModel* model = nullptr) : ctx_(ctx), model_(model) {}

  std::optional<verdict::PresentedTabFacts> tab_facts(verdict::TabId id) const override;
  verdict::TabPresentation* tab_presentation(verdict::TabId id) override;
  const app::Settings& settings() const override;
  verdict::VerdictMemory& memory() override;
  const verdict::SiteRuleHosts& site_rules() const override;
  verdict::HostCorrections host_corrections(std::string_view host) const override;
  bool host_is_exempt(std::string_view url) const override;
  std::unordered_set<std::string>& revealed_serp_hosts() override;
  std::optional<verdict::TabId> active_tab() const override;
  bool is_shown_instance() const override;
  void post_to_chrome(base::json message) override;
  void post_tab_state(verdict::TabId id) override;
  void evaluate_page_script(verdict::TabId id, std::string script) override;
  app::DayCounts& today() override;
  int32_t utc_offset_minutes() const override;
  int64_t now_ms() const override;
  void arm_ui_timer() override;
  void refresh_today_all_tabs() override;
  verdict::PresentationPoster task_poster() override;

 private:
  tabs::TabModel* model() const;

  BrowserContext& ctx_;
  tabs::TabModel* model_;
};

// The page-message handler's neighbours in the browser over the current instance's tab model.
std::unique_ptr<verdict::PageMessageHost> make_page_message_host(BrowserContext& ctx, tabs::TabModel* model = nullptr);

}  // namespace quorvel::shell
