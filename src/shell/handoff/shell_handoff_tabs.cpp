#include "shell/handoff/shell_handoff_tabs.h"

#include "handoff/browser_seams.h"
#include "handoff/commands.h"
#include "handoff/device_operation.h"
#include "handoff/open_handoff.h"
#include "handoff/send.h"
#include "shell/core/event_proxy.h"
#include "shell/core/glue.h"
#include "shell/core/tab_access.h"
#include "shell/core/timers.h"
#include "shell/core/webkit_page_view.h"
#include "shell/handoff/shell_handoff_instances.h"
#include "tabs/model.h"
#include "verdict/gate_seam.h"

namespace quorvel::shell {

namespace {

class ShellHandoffTabs final : public handoff::HandoffTabs {
 public:
  explicit ShellHandoffTabs(BrowserContext& ctx) : ctx_(ctx) {}

  uint64_t current_instance() override { return ctx_.current_instance; }
  uint64_t visible_instance() override { return ctx_.visible_instance; }
  std::optional<handoff::InstanceInfo> instance(uint64_t id) override { return handoff_instance_info(ctx_, id); }
  std::optional<handoff::TabId> active_tab() override {
    auto* m = tab_model(ctx_);
    return m ? m->active_tab : std::nullopt;
  }
  std::vector<handoff::TabId> ordered_tab_ids() override {
    auto* m = tab_model(ctx_);
    return m ? m->ordered_tab_ids() : std::vector<handoff::TabId>{};
  }
  std::optional<handoff::SendableTab> tab(handoff::TabId id) override {
    auto* m = tab_model(ctx_);
    tabs::Tab* t = m ? m->tab_entry(id) : nullptr;
    if (t == nullptr) return std::nullopt;
    handoff::SendableTab s{id, t->is_private, t->pinned, !t->webview, t->url, t->title,
                           std::string(verdict::skip_reason_text(t->page.skip_reason)),
                           t->page.report && t->page.report->sign_in, t->continuity_id, std::nullopt};
    if (auto group = m->tab_group_of(id))
      for (const auto& g : m->groups_in_strip_order())
        if (g.id == *group) s.group_name = g.name;
    return s;
  }
  void set_continuity_id(handoff::TabId id, const std::string& continuity_id) override {
    auto* m = tab_model(ctx_);
    if (tabs::Tab* t = m ? m->tab_entry(id) : nullptr) t->continuity_id = continuity_id;
  }
  std::optional<std::string> bookmarkable_tab_url(handoff::TabId id) override {
    auto* m = tab_model(ctx_);
    return m ? m->bookmarkable_tab_url(id) : std::nullopt;
  }
  bool tab_is_private(handoff::TabId id) override {
    auto* m = tab_model(ctx_);
    return m && m->tab_is_private(id);
  }
  void run_page_script(handoff::TabId id, std::string_view script,
                       std::function<void(base::Result<std::string>)> done) override {
    auto* m = tab_model(ctx_);
    tabs::Tab* t = m ? m->tab_entry(id) : nullptr;
    auto* view = t ? dynamic_cast<WebKitPageView*>(t->webview.get()) : nullptr;
    if (view == nullptr) return done(base::fail("The tab has no page to check."));
    // The answer comes back as a task of the instance that asked, so what the send does next reaches that
    // instance's chrome like the outcome of any other event.
    call_async_js_in_page(view->web_view(), script, [proxy = ctx_.inst->event_proxy, done = std::move(done)](
                                                        base::Result<std::string> answer) {
      post_task_to_main(proxy, [done, answer = std::move(answer)](BrowserContext&) { done(answer); });
    });
  }
  void save_session_now() override { save_session(ctx_, true); }
  void arm_instance_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) override {
    arm_timer(ctx_, delay, [fire = std::move(fire)](store::ContextRef) mutable { fire(); });
  }

 private:
  BrowserContext& ctx_;
};

}  // namespace

void install_handoff_tabs(BrowserContext& ctx, handoff::Continuity&) {
  // Both live for the rest of the process, as the continuity they serve does.
  static ShellHandoffTabs* tabs = new ShellHandoffTabs(ctx);
  static handoff::HandoffInstances* instances = make_handoff_instances(ctx).release();
  auto& seams = handoff::handoff_seams();
  seams.send = [](handoff::Continuity& c, const base::json& command) { handoff::handle_send_command(c, *tabs, command); };
  seams.open_handoff = [](handoff::Continuity& c, const base::json& command, bool open) {
    return handoff::open_handoff_in_instance(c, instances, command, open);
  };
  seams.start_device_operation = [](handoff::Continuity& c) { handoff::start_device_operation(c); };
}

}  // namespace quorvel::shell
