#include "shell/handoff/shell_handoff_instances.h"

#include "app/agent_options.h"
#include "shell/core/instance_access.h"
#include "shell/core/tab_access.h"
#include "tabs/model.h"

namespace quorvel::shell {
namespace {

class ShellHandoffInstances final : public handoff::HandoffInstances {
 public:
  explicit ShellHandoffInstances(BrowserContext& ctx) : ctx_(ctx) {}

  std::vector<handoff::InstanceInfo> instances() override {
    std::vector<handoff::InstanceInfo> out;
    for (const auto& [id, entry] : ctx_.instances)
      if (auto info = handoff_instance_info(ctx_, id)) out.push_back(std::move(*info));
    return out;
  }
  uint64_t next_instance_id() override { return ctx_.next_instance_id; }
  uint64_t current_instance() override { return ctx_.current_instance; }
  uint64_t visible_instance() override { return ctx_.visible_instance; }
  void instance_command(const base::json& command) override { handle_instance_command(ctx_, command); }
  bool can_create_instances() override { return app::isolated_profiles_supported(); }

  // The tab work below runs on behalf of the instance the commands above made current, which need not be the
  // one whose chrome sent "continuity.open".
  std::vector<handoff::InstanceTab> tabs() override {
    InstanceMarkerScope marker(ctx_.current_instance);
    std::vector<handoff::InstanceTab> out;
    tabs::TabModel* m = tab_model(ctx_);
    if (m == nullptr) return out;
    for (TabId id : m->ordered_tab_ids())
      if (tabs::Tab* t = m->tab_entry(id)) out.push_back({id, t->url, t->is_private, t->continuity_id});
    return out;
  }
  std::size_t group_count() override {
    tabs::TabModel* m = tab_model(ctx_);
    return m ? m->groups_in_strip_order().size() : 0;
  }
  handoff::TabId insert_tab(const continuity::Page& page, const std::string& continuity_id) override {
    InstanceMarkerScope marker(ctx_.current_instance);
    tabs::TabModel* m = tab_model(ctx_);
    if (m == nullptr) return 0;
    // A resting tab, as a restored session makes them: its page loads when it is first shown.
    auto tab = std::make_unique<tabs::Tab>(tabs::take_next_tab_id(), false);
    const TabId id = tab->id;
    tab->url = page.url;
    tab->title = page.title;
    tab->continuity_id = continuity_id;
    tab->pinned = page.pinned;
    if (page.pinned) tab->pin_url = page.url;
    tab->pending_transition = tabs::NavTransition::Restored;
    m->insert_tab(std::move(tab), tabs::TabPlacement::at(m->regular_ids.size()));
    return id;
  }
  void remove_tab(handoff::TabId id) override {
    InstanceMarkerScope marker(ctx_.current_instance);
    tabs::TabModel* m = tab_model(ctx_);
    if (m == nullptr || m->tab_entry(id) == nullptr) return;
    m->host().cancel_tab_jobs(id);
    m->remove_tab(id, false);
  }
  void create_group(const std::vector<handoff::TabId>& ids, const std::string& name) override {
    InstanceMarkerScope marker(ctx_.current_instance);
    if (tabs::TabModel* m = tab_model(ctx_)) (void)m->create_group(ids, name, tabs::GroupColor::Unset, false);
  }
  bool has_session_path() override { return ctx_.inst->session_path.has_value(); }
  base::Status write_session_now() override {
    InstanceMarkerScope marker(ctx_.current_instance);
    return shell::write_session_now(ctx_);
  }
  void post_tab_list() override {
    InstanceMarkerScope marker(ctx_.current_instance);
    if (tabs::TabModel* m = tab_model(ctx_)) m->post_tab_list();
  }
  void activate_tab(handoff::TabId id) override {
    InstanceMarkerScope marker(ctx_.current_instance);
    if (tabs::TabModel* m = tab_model(ctx_)) m->activate_tab(id);
  }

 private:
  BrowserContext& ctx_;
};

}  // namespace

std::optional<handoff::InstanceInfo> handoff_instance_info(const BrowserContext& ctx, uint64_t id) {
  auto it = ctx.instances.find(id);
  if (it == ctx.instances.end() || it->second.deleting) return std::nullopt;
  return handoff::InstanceInfo{id, it->second.name, !instance_exists(ctx, id), it->second.profile};
}

std::unique_ptr<handoff::HandoffInstances> make_handoff_instances(BrowserContext& ctx) {
  return std::make_unique<ShellHandoffInstances>(ctx);
}

}  // namespace quorvel::shell
