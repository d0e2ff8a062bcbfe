/*
 * Answers the "personal" and "sync" commands through one host object for each instance. Both
 * handlers call host_for, which makes a host at an instance's first command and finds the same one
 * afterwards. The command code then works through that host: settings and tabs come from the
 * context's current instance, while database access and thread answers go by the instance id
 * stored in the host. The hosts share one busy flag, so a sync marked as running in one instance
 * is seen in the others.
 */
#include "shell/personal/personal_wiring.h"

#include <map>
#include <system_error>

#include "base/thread.h"
#include "personal/personal_commands.h"
#include "personal/sync_commands.h"
#include "shell/core/agent_access.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/event_proxy.h"
#include "shell/core/instance_dialogs.h"
#include "shell/core/settings_commit.h"
#include "shell/core/tab_access.h"
#include "tabs/model.h"

namespace quorvel::shell {

namespace {

// One per instance, for the "personal." and "sync." commands alike; its calls run inside its instance.
class ShellPersonalHost : public personal::SyncHost {
 public:
  ShellPersonalHost(BrowserContext& ctx, uint64_t instance, std::shared_ptr<platform::FileDialogs> dialogs,
                    std::shared_ptr<bool> sync_busy)
      : ctx_(ctx), instance_(instance), dialogs_(ctx, instance, std::move(dialogs)), sync_busy_(std::move(sync_busy)) {}

  bool agent_session_active() override { return shell::agent_session_active(ctx_); }
  base::Result<std::filesystem::path> personal_path() override { return personal::personal_file_path(); }
  void post_to_chrome(base::json message) override { shell::post_to_chrome(ctx_, message); }
  app::Settings& settings() override { return ctx_.inst->app_state.settings; }
  void settings_changed(const app::Settings& before) override { commit_settings(ctx_, before); }

  std::vector<personal::StripTab> strip_tabs() override {
    std::vector<personal::StripTab> out;
    tabs::TabModel* m = tab_model(ctx_);
    if (m == nullptr) return out;
    for (tabs::TabId id : m->ordered_tab_ids()) {
      tabs::Tab* tab = m->tab_entry(id);
      if (tab == nullptr) continue;
      // A private tab keeps its place in the list, but its address is left out.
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

  bool active_tab_private() override {
    tabs::TabModel* m = tab_model(ctx_);
    // With no tab model or no active tab the answer is false, the same as for a tab that is not
    // private.
    if (m == nullptr || !m->active_tab) return false;
    tabs::Tab* tab = m->tab_entry(*m->active_tab);
    return tab != nullptr && tab->is_private;
  }

  bool& sync_busy() override { return *sync_busy_; }

  bool has_database() override {
    // The state is looked up by the stored id at each call and not kept, since it can be missing;
    // that counts as having no database.
    InstanceState* state = instance_state(ctx_, instance_);
    return state != nullptr && state->db.has_value();
  }

  bool submit_db_job(store::DbJob job) override {
    InstanceState* state = instance_state(ctx_, instance_);
    if (state == nullptr || !state->db) return false;
    // The token rides inside the job: a job the queue refuses is destroyed unrun, and the token with it.
    auto token = std::make_shared<char>(0);
    std::weak_ptr<char> watch = token;
    store::submit_db_job(*state->db, [token = std::move(token), job = std::move(job)](store::Connection& conn) mutable {
      job(conn);
    });
    return !watch.expired();
  }

  personal::SyncPoster main_poster() override {
    InstanceState* state = instance_state(ctx_, instance_);
    // The caller gets a callable poster even when the instance has no state; that one refuses each
    // task by returning false.
    if (state == nullptr) return [](personal::SyncTask) { return false; };
    EventProxy proxy = state->event_proxy.for_instance(instance_);
    // The poster captures the proxy and not `this`, so calling it from another thread touches
    // neither the host nor the context.
    return [proxy](personal::SyncTask task) {
      return post_task_to_main(proxy, [task = std::move(task)](store::ContextRef) mutable { task(); });
    };
  }

  base::Status start_thread(std::string name, std::move_only_function<void()> body) override {
    try {
      // The thread is detached and nothing joins it, so `body` must own or share whatever it uses.
      // A thread that cannot be created is reported by an exception, which becomes a failed status
      // below.
      base::spawn_named_thread(std::move(name), std::move(body)).detach();
    } catch (const std::system_error& e) {
      return base::fail(std::string("could not start a thread: ") + e.what());
    }
    return {};
  }

  void post_bookmark_tree() override {
    // Runs the registered "bookmarks" handler directly, as if the chrome had asked for the tree.
    // Without a handler nothing is posted.
    auto handler = ctx_.handlers.namespaces.find("bookmarks");
    if (handler == ctx_.handlers.namespaces.end() || !handler->second) return;
    base::json command = {{"cmd", "bookmarks.tree"}};
    handler->second(ctx_, command);
  }

 private:
  BrowserContext& ctx_;
  uint64_t instance_;
  InstanceDialogs dialogs_;
  std::shared_ptr<bool> sync_busy_;
};

}  // namespace

void install_personal_commands(BrowserContext& ctx, std::shared_ptr<platform::FileDialogs> dialogs) {
  // Hosts stay for the whole run: answers of dialogs, threads and database jobs find theirs again.
  auto hosts = std::make_shared<std::map<uint64_t, std::unique_ptr<ShellPersonalHost>>>();
  auto sync_busy = std::make_shared<bool>(false);
  // The handlers below each hold a copy of this lambda, but the copies share the map through its
  // pointer. A "personal" and a "sync" command from instance 2 therefore reach the same host.
  auto host_for = [hosts, dialogs, sync_busy](BrowserContext& c) -> ShellPersonalHost& {
    auto it = hosts->find(c.current_instance);
    if (it == hosts->end())
      it = hosts->emplace(c.current_instance, std::make_unique<ShellPersonalHost>(c, c.current_instance, dialogs, sync_busy))
               .first;
    // The reference stays valid while the map grows, because each host sits behind its own pointer
    // and no entry is erased here.
    return *it->second;
  };
  ctx.handlers.namespaces["personal"] = [host_for](BrowserContext& c, base::json& command) {
    personal::handle_personal_command(host_for(c), command);
  };
  ctx.handlers.namespaces["sync"] = [host_for](BrowserContext& c, base::json& command) {
    personal::handle_sync_command(host_for(c), command);
  };
}

}  // namespace quorvel::shell
