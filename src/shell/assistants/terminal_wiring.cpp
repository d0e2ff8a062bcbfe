/*
 * Connects the process's one project terminal to the browser. Commands reach the terminal through
 * the handler, and the terminal reaches windows, settings, timers and the chrome through its host.
 * The host remembers one instance id, which the handler sets only while no terminal is open.
 * Messages, timers and dialog answers come later than the command, so each is run in that
 * remembered instance and not in the one that happens to be current.
 */
#include "shell/assistants/terminal_wiring.h"

#include "assistants/project_terminal.h"
#include "base/instance.h"
#include "chrome/chrome_page.h"
#include "chrome/locale.h"
#include "library/folder_dialog.h"
#include "personal/personal_file.h"
#include "shell/core/agent_access.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatch_entry.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "shell/core/timers.h"
#include "tabs/model.h"

namespace quorvel::shell {
namespace {
namespace fs = std::filesystem;
using base::json;

class ShellTerminalHost final : public assistants::TerminalHost {
 public:
  explicit ShellTerminalHost(BrowserContext& ctx) : ctx_(ctx) {}

  // The instance whose command is being handled; the terminal's messages and pump stay with the one that
  // started it.
  void set_instance(uint64_t instance) { instance_ = instance; }

  // The `shell::` qualifier picks the free function; the bare name would find this member and call
  // itself without end.
  bool agent_session_active() override { return shell::agent_session_active(ctx_); }
  bool developer_tools() override { return ctx_.inst->app_state.settings.developer_tools; }
  // With no tab model, no active tab or no entry for it, the answer is false.
  bool active_tab_private() override {
    tabs::TabModel* model = tab_model(ctx_);
    if (!model || !model->active_tab) return false;
    tabs::Tab* tab = model->tab_entry(*model->active_tab);
    return tab != nullptr && tab->is_private;
  }
  // The start's instance is current while the command is handled, so this reads that instance's file.
  base::Result<std::optional<std::string>> workspace_folder(const std::string& id) override {
    auto data = personal::load_personal_settings();
    // A file that cannot be loaded is an error, while an id that no workspace has gives nullopt
    // below.
    if (!data) return std::unexpected(data.error());
    for (const personal::Workspace& w : data->workspaces) {
      if (w.id == id) return w.project_dir;
    }
    return std::nullopt;
  }
  void choose_folder(std::string_view title, std::move_only_function<void(std::optional<fs::path>)> done) override {
    GtkWindow* parent = window();
    // Without a window `done` is called before this returns, as if the picker had been dismissed;
    // otherwise it is called from the picker's answer.
    if (parent == nullptr) return done(std::nullopt);
    // The instance id is captured by value: the dialog may be answered after set_instance has
    // named another one.
    library::choose_folder_native(parent, chrome::tr(title),
                                  [ctx = &ctx_, instance = instance_, done = std::move(done)](auto chosen) mutable {
                                    run_entry_in_instance(*ctx, instance, [&] { done(std::move(chosen)); });
                                  });
  }
  void confirm(std::string_view title, std::string_view text, std::move_only_function<void(bool)> done) override {
    GtkWindow* parent = window();
    // No window to ask in counts as a refusal.
    if (parent == nullptr) return done(false);
    library::confirm_native(parent, chrome::tr(title), chrome::tr(text),
                            [ctx = &ctx_, instance = instance_, done = std::move(done)](bool accepted) mutable {
                              run_entry_in_instance(*ctx, instance, [&] { done(accepted); });
                            });
  }
  void post(json message) override {
    // When the instance no longer exists, run_in_instance does not run the work and the message is
    // dropped.
    run_in_instance(ctx_, instance_, [&] { post_to_chrome(ctx_, message); });
  }
  void post_personal_error(std::string message) override {
    run_in_instance(ctx_, instance_, [&] { shell::post_personal_error(ctx_, message); });
  }
  void arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) override {
    // A move_only_function cannot be copied, so the shared pointer holds it and the timer's
    // closure stays copyable.
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(fire));
    // The timer is armed with its instance switched in; for an instance that is gone nothing is
    // armed and `fire` is never called.
    run_in_instance(ctx_, instance_, [&] {
      shell::arm_timer(ctx_, delay, [shared](store::ContextRef) { (*shared)(); });
    });
  }
  fs::path shell() override { return platform::login_shell(); }

 private:
  GtkWindow* window() {
    // `main_window` is tested before the call because it may be unset, and calling an empty
    // std::function throws.
    if (ctx_.headless || !services(ctx_).main_window) return nullptr;
    return services(ctx_).main_window();
  }

  BrowserContext& ctx_;
  uint64_t instance_ = 0;
};

struct TerminalParts {
  // Keep the host first: members are destroyed in reverse order, and the terminal was built with a
  // reference to it.
  std::unique_ptr<ShellTerminalHost> host;
  std::unique_ptr<assistants::ProjectTerminal> terminal;
};

// One for the process, whichever instance opens it; it lives as long as the process.
TerminalParts* g_terminal = nullptr;

}  // namespace

void post_personal_error(BrowserContext& ctx, const std::string& message) {
  post_to_chrome(ctx, json{{"type", "personal.error"}, {"message", message}});
}

void install_terminal(BrowserContext& ctx) {
  // Only the first call builds the pair, and the host keeps that call's context; later calls just
  // register the handler again.
  if (g_terminal == nullptr) {
    g_terminal = new TerminalParts;
    g_terminal->host = std::make_unique<ShellTerminalHost>(ctx);
    g_terminal->terminal = std::make_unique<assistants::ProjectTerminal>(*g_terminal->host);
  }
  ctx.handlers.namespaces["terminal"] = [](BrowserContext& c, json& command) {
    base::CurrentInstanceScope scope(c.current_instance);
    // The pane's scripts, which the chrome page leaves out until the pane is first shown.
    if (auto cmd = command.find("cmd"); cmd != command.end() && cmd->is_string() && *cmd == "terminal.script") {
      post_to_chrome(c, json{{"type", "terminal.script"}, {"source", chrome::chrome_terminal_script()}});
      return;
    }
    // A command for the open terminal keeps its instance; a start takes the sender's.
    if (!g_terminal->terminal->is_open()) g_terminal->host->set_instance(c.current_instance);
    g_terminal->terminal->handle_command(command);
  };
}

}  // namespace quorvel::shell
