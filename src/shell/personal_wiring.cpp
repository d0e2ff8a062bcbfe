/*
 * Connects the personal commands to the browser's state through one host object per instance. A
 * command looks up the host of the current instance, creating it on first use, and the personal
 * code then reaches tabs, settings, dialogs and the chrome through that host.
 */
#include "shell/personal_wiring.h"

#include <map>

#include "personal/personal_commands.h"
#include "shell/agent_host.h"
#include "shell/chrome_queue.h"
#include "shell/instance_dialogs.h"
#include "shell/settings_command.h"
#include "shell/tabs_wiring.h"
#include "tabs/model.h"

namespace quorvel::shell {

namespace {

// Holds the context by reference, so the context must outlive it. Settings are looked up through
// ctx_.inst at each call, while the dialogs stay bound to the instance given at construction.
class ShellPersonalHost : public personal::PersonalHost {
 public:
  ShellPersonalHost(BrowserContext& ctx, uint64_t instance, std::shared_ptr<platform::FileDialogs> dialogs)
      : ctx_(ctx), dialogs_(ctx, instance, std::move(dialogs)) {}

  // The shell:: prefix is needed: the bare name would find this member instead of the free
  // function.
  bool agent_session_active() override { return shell::agent_session_active(ctx_); }
  base::Result<std::filesystem::path> personal_path() override { return personal::personal_file_path(); }
  void post_to_chrome(base::json message) override { shell::post_to_chrome(ctx_, message); }
  app::Settings& settings() override { return ctx_.inst->app_state.settings; }
  // settings() hands out the live object, so by now it is already changed and before carries the
  // old values.
  void settings_changed(const app::Settings& before) override { commit_settings(ctx_, before); }

  std::vector<personal::StripTab> strip_tabs() override {
    std::vector<personal::StripTab> out;
    tabs::TabModel* m = tab_model(ctx_);
    if (m == nullptr) return out;
    for (tabs::TabId id : m->ordered_tab_ids()) {
      tabs::Tab* tab = m->tab_entry(id);
      if (tab == nullptr) continue;
      // A private tab keeps its place in the list but gives no address: a normal tab followed by a
      // private one yields {false, its URL if bookmarkable} and {true, nullopt}.
      out.push_back({tab->is_private, tab->is_private ? std::nullopt : m->bookmarkable_tab_url(id)});
    }
    return out;
  }

  void open_workspace_page(const std::string& address) override {
    // In the background, private when the active tab is; the tab model's limits refuse single openings.
    if (tabs::TabModel* m = tab_model(ctx_))
      (void)m->open_url(address, tabs::OpenDisposition::NewBackgroundTab, tabs::NavTransition::Workspace);
  }

  platform::FileDialogs& dialogs() override { return dialogs_; }

 private:
  BrowserContext& ctx_;
  InstanceDialogs dialogs_;
};

}  // namespace

void install_personal_commands(BrowserContext& ctx, std::shared_ptr<platform::FileDialogs> dialogs) {
  // Shared, so that copies of the handler use one map; the map itself can't be copied because it
  // holds unique_ptr values.
  auto hosts = std::make_shared<std::map<uint64_t, std::unique_ptr<ShellPersonalHost>>>();
  ctx.handlers.namespaces["personal"] = [hosts, dialogs](BrowserContext& c, base::json& command) {
    auto it = hosts->find(c.current_instance);
    if (it == hosts->end())
      it = hosts->emplace(c.current_instance, std::make_unique<ShellPersonalHost>(c, c.current_instance, dialogs)).first;
    personal::handle_personal_command(*it->second, command);
  };
}

}  // namespace quorvel::shell
