/*
 * Answers the "integrations" commands by giving the assistants code a host built on the browser's
 * context. The handler makes that host on the stack for one command, so what it stores, such as
 * the connection id, goes when the handler returns. Short questions are answered straight from the
 * context, while an install job runs on a detached thread. That thread reaches the browser only
 * through an EventProxy: the folder picker and the job's result are tasks posted to the main
 * thread.
 */
#include "shell/assistants/integrations_wiring.h"

#include <cstdio>
#include <future>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "agent/service.h"
#include "app/agent_options.h"
#include "assistants/integrations_commands.h"
#include "base/instance.h"
#include "library/folder_dialog.h"
#include "shell/core/agent_access.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/services.h"
#include "shell/core/tab_access.h"
#include "tabs/model.h"
#include "webview/clipboard.h"

namespace quorvel::shell {
namespace {
namespace fs = std::filesystem;
using assistants::IntegrationJob;
using base::json;

constexpr std::string_view kCommandLineName = "quorvel";

// The program assistants start as `<path> mcp`: the command line beside the browser's executable, which
// hands "mcp" to the server; the running executable itself when there is none.
base::Result<fs::path> integration_executable_path() {
  // Both filesystem calls take `ec`, so a failure is a value and not an exception: an unreadable
  // link becomes an error, a missing command line only a false test.
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return base::fail(base::Error("Cannot find the running executable", {ec.message()}));
  // A browser running as /opt/app/browser looks for /opt/app/quorvel.
  fs::path command_line = self.parent_path() / kCommandLineName;
  if (fs::is_regular_file(command_line, ec) && ::access(command_line.c_str(), X_OK) == 0) return command_line;
  return self;
}

// Shows the folder picker on the main thread while the worker waits for the choice. The picker answers
// once; when the loop has ended first, the promise is dropped and the worker sees the picker as dismissed.
assistants::FolderPicker folder_picker(EventProxy proxy) {
  // Call the returned function from a worker thread: it blocks in get() until the main thread has
  // run the task and a choice is made.
  return [proxy](std::string_view title) -> base::Result<std::optional<fs::path>> {
    auto chosen = std::make_shared<std::promise<base::Result<std::optional<fs::path>>>>();
    auto answer = chosen->get_future();
    bool posted = post_task_to_main(proxy, [chosen, title = std::string(title)](BrowserContext& c) {
      // `main_window` may be unset or give null, and a headless browser has no screen for a
      // dialog; the promise then gets an error, so the worker does not wait for a picker that
      // never opens.
      GtkWindow* parent = services(c).main_window ? services(c).main_window() : nullptr;
      if (c.headless || parent == nullptr) {
        chosen->set_value(base::fail(std::string("The folder picker is not available in a window without a screen")));
        return;
      }
      library::choose_folder_native(parent, title, [chosen](std::optional<fs::path> folder) {
        chosen->set_value(std::move(folder));
      });
    });
    if (!posted) return std::optional<fs::path>();
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::optional<fs::path>();
    }
  };
}

class ShellIntegrationsHost final : public assistants::IntegrationsHost {
 public:
  explicit ShellIntegrationsHost(BrowserContext& ctx) : ctx_(ctx) {}

  base::Result<fs::path> executable_path() override { return integration_executable_path(); }
  uint64_t instance_id() override { return ctx_.current_instance; }
  std::optional<std::string> instance_name() override {
    auto it = ctx_.instances.find(ctx_.current_instance);
    if (it == ctx_.instances.end()) return std::nullopt;
    return it->second.name;
  }
  std::optional<uint64_t> active_tab() override {
    // The tab model decides when there is one; without it the instance's own record of the active
    // tab is used.
    tabs::TabModel* model = tab_model(ctx_);
    if (model) return model->active_tab;
    return ctx_.inst->active_tab;
  }
  std::optional<assistants::IntegrationTab> tab(uint64_t id) override {
    tabs::TabModel* model = tab_model(ctx_);
    tabs::Tab* entry = model ? model->tab_entry(id) : nullptr;
    if (entry == nullptr) return std::nullopt;
    return assistants::IntegrationTab{entry->title, entry->url, entry->is_private};
  }
  bool assistant_access_enabled() override { return instance_agent_facts(ctx_.current_instance).access; }
  bool control_stopped() override { return instance_agent_facts(ctx_.current_instance).stopped; }
  bool separate_profile() override {
    const auto& options = app::agent_options();
    // Instance 0 counts as separate only when the options ask for an agent without the main
    // profile; every other instance does.
    return ctx_.current_instance != 0 || (options.agent && !options.main_profile);
  }
  std::expected<void, std::string> start_control_api() override {
    auto id = start_instance_control(ctx_);
    if (!id) return std::unexpected(id.error());
    // connection_id() gives nullopt until this has succeeded on the same host.
    connection_ = *id;
    return {};
  }
  std::optional<std::string> connection_id() override { return connection_; }
  std::string new_token() override { return agent::new_agent_token(); }
  base::Status set_clipboard_text(const std::string& text) override { return webview::set_clipboard_text(text); }
  void post(json message) override { post_to_chrome(ctx_, message); }
  void start_job(IntegrationJob job) override {
    EventProxy proxy = ctx_.inst->event_proxy;
    // The closure holds copies of the job and the proxy, not `this` or the context: the host is
    // gone once the handler returns, and the thread may still be running.
    auto body = [job, proxy] {
      assistants::JobServices services{integration_executable_path, assistants::InstallEnvironment::from_process(),
                                       folder_picker(proxy)};
      json message;
      // An exception leaving the thread's function would end the process through std::terminate,
      // so it becomes a failed result here. The panel gets a general text; the details go to
      // standard error.
      try {
        message = assistants::integration_result_message(job, assistants::install_integration(job, services));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "integrations job failed: %s\n", e.what());
        message = assistants::integration_result_message(job, base::fail(std::string("Something went wrong. Try again.")));
      }
      post_task_to_main(proxy, [message = std::move(message)](BrowserContext& c) { post_to_chrome(c, message); });
    };
    try {
      // Nothing joins the thread, as its result comes back as a posted message. When the system
      // cannot create it, the failure is posted directly, and `job` is still intact because the
      // closure took a copy.
      std::thread(std::move(body)).detach();
    } catch (const std::system_error& e) {
      post(assistants::integration_result_message(
          job, base::fail(base::Error("Could not start the job", {e.code().message()}))));
    }
  }

 private:
  BrowserContext& ctx_;
  std::optional<std::string> connection_;
};

}  // namespace

void install_integrations(BrowserContext& ctx) {
  ctx.handlers.namespaces["integrations"] = [](BrowserContext& c, json& command) {
    base::CurrentInstanceScope scope(c.current_instance);
    ShellIntegrationsHost host(c);
    assistants::handle_integrations_command(host, command);
  };
}

}  // namespace quorvel::shell
