/*
 * Connects the update controller to the browser. install_update stores a host and the options in
 * the context's services and registers the command handler and the schedule slot; whichever of
 * these, or a settings change, comes first builds the controller. The controller then reads and
 * records its schedule through ShellUpdateHost, runs the check and install workers on threads of
 * their own, and gets work back to the main thread through an event proxy. Replacement keys have
 * to be set before that first use, because whether updates are supported is decided once, when the
 * controller is built.
 */
#include "shell/update/update_wiring.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "app/folders.h"
#include "app/once_values.h"
#include "base/time.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/services.h"
#include "shell/core/timers.h"
#include "update/builtin_keys.h"
#include "update/bundle.h"
#include "update/check.h"
#include "update/install.h"
#include "update/update_control.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "0.0.0"
#endif

namespace quorvel::shell {
namespace {

constexpr uint64_t kPersonal = 0;

std::optional<std::string>& key_override() {
  static std::optional<std::string> keys;
  return keys;
}

// Only the presence of an override counts: one set to an empty string still replaces the built-in
// list. The result is a copy, so a caller may keep it.
std::string key_list() { return key_override() ? *key_override() : std::string(update::builtin_update_keys()); }

// Goes to the instance by its id and not through ctx.inst, which may point at another one at that
// moment. The result is used unchecked, so the Personal instance has to exist.
app::AppState& personal_state(BrowserContext& ctx) {
  return instance_state(ctx, kPersonal)->app_state;
}

class ShellUpdateHost final : public update::UpdateHost {
 public:
  ShellUpdateHost(BrowserContext& ctx, EventProxy proxy) : ctx_(ctx), proxy_(proxy.for_instance(kPersonal)) {}

  bool auto_update() const override { return personal_state(ctx_).settings.auto_update; }
  bool local_only() const override { return personal_state(ctx_).settings.local_only; }
  int64_t checked_ms() const override { return personal_state(ctx_).update_checked_ms; }
  // Both steps work through ctx_, so they run inside run_in_instance to reach Personal's state and
  // not that of the instance current at the call.
  void record_check_start(int64_t ms) override {
    run_in_instance(ctx_, kPersonal, [&] {
      ctx_.inst->app_state.update_checked_ms = ms;
      arm_ui_timer(ctx_);
    });
  }
  int64_t now_ms() const override { return base::now_ms(); }
  void arm_timer(std::chrono::milliseconds delay, std::function<void()> action) override {
    // Without the shell:: prefix the name would find this member function instead of the free one.
    // The action is copied into the timer's callback because it runs after this call has returned.
    run_in_instance(ctx_, kPersonal, [&] { shell::arm_timer(ctx_, delay, [action](BrowserContext&) { action(); }); });
  }
  // The update is the whole process's: its news is posted in whichever instance is on screen.
  void post_status(base::json message) override {
    run_in_instance(ctx_, ctx_.visible_instance, [&] { post_to_chrome(ctx_, message); });
  }
  update::MainPoster main_poster() override {
    // The poster holds its own copy of the proxy and no pointer to this host, so a worker thread
    // can call it without touching ctx_.
    return [proxy = proxy_](std::function<void()> work) {
      return post_task_to_main(proxy, [work = std::move(work)](BrowserContext&) { work(); });
    };
  }
  update::Outcome<void> start_worker(std::function<void()> body) override {
    try {
      // Nothing joins the thread, so the body has to own whatever it uses. The constructor throws
      // system_error when the system cannot start a thread, which becomes an ordinary error
      // outcome below.
      std::thread(std::move(body)).detach();
      return {};
    } catch (const std::system_error& e) {
      return std::unexpected(e.code().message());
    }
  }
  void request_quit() override { ctx_.quit_requested = true; }

 private:
  BrowserContext& ctx_;
  EventProxy proxy_;
};

// The arguments that select this browser's profile, for the new version's start.
std::vector<std::string> profile_arguments() {
  // A profile named "work" gives the two separate arguments "--profile" and "work"; with no
  // selected profile the list is empty.
  if (const std::string* name = app::selected_profile_name()) return {"--profile", *name};
  return {};
}

// Neither worker captures anything, so both can run off the main thread without the browser
// context. Each fills its configuration anew at every run.
update::UpdateWorkers browser_workers() {
  return {
      .check = [](bool manual) {
        update::CheckConfig config;
        config.key_list = key_list();
        config.update_host = std::string(app::kUpdateHosts[0]);
        config.manifest_url = update::default_manifest_url(config.update_host);
        config.running_version = QUORVEL_VERSION;
        // Without a cache folder or a data folder the matching field keeps its default, and the
        // check still runs.
        if (auto cache = app::cache_dir()) config.download_folder = *cache / "updates";
        if (const auto& data = app::data_dir()) config.accepted_record = *data / "update-manifest-time";
        return update::run_update_check(config, manual);
      },
      .install = [](const update::Ready& ready) -> update::Outcome<void> {
        update::InstallConfig config;
        config.key_list = key_list();
        config.bundle = update::running_bundle();
        config.wait_pid = ::getpid();
        config.relaunch_args = profile_arguments();
        auto report = update::install_update(config, ready);
        if (!report) return std::unexpected(report.error());
        // The new version is in place: this one quits all the same, or its web processes would load the
        // new version's extension.
        if (report->restart_error) std::fprintf(stderr, "%s\n", report->restart_error->c_str());
        return {};
      },
  };
}

// Needs both a running bundle and a key list that loads; without a bundle the keys are not even
// parsed.
bool updates_supported() { return update::running_bundle().has_value() && update::load_update_keys(key_list()).has_value(); }

}  // namespace

// Members are destroyed in reverse order, so this share of the controller is released before the
// host the controller refers to. Keep the host declared first.
struct UpdateWiring {
  std::unique_ptr<ShellUpdateHost> host;
  UpdateWiringOptions options;
  std::shared_ptr<update::UpdateController> controller;
};

namespace {

// The wiring pointer is used unchecked: install_update must have run before anything calls this.
update::UpdateController& controller(BrowserContext& ctx) {
  auto& wiring = services(ctx).update;
  if (!wiring->controller) {
    auto& o = wiring->options;
    // The options are tested for presence, not value: supported = false is passed on as false, and
    // only an unset one asks updates_supported().
    wiring->controller = update::UpdateController::create(*wiring->host, o.workers ? *o.workers : browser_workers(),
                                                          o.supported ? *o.supported : updates_supported(),
                                                          QUORVEL_VERSION);
  }
  return *wiring->controller;
}

}  // namespace

// The handlers capture nothing and find the wiring through the services at each call. A second
// install therefore takes effect at once, with a new controller built at its next use.
void install_update(BrowserContext& ctx, const EventProxy& proxy, UpdateWiringOptions options) {
  auto wiring = std::make_shared<UpdateWiring>();
  wiring->host = std::make_unique<ShellUpdateHost>(ctx, proxy);
  wiring->options = std::move(options);
  services(ctx).update = wiring;
  ctx.handlers.namespaces["update"] = [](BrowserContext& c, base::json& command) { controller(c).handle_command(command); };
  services(ctx).calls.schedule_update_check = [](BrowserContext& c) { controller(c).schedule_check(); };
}

// Expects the new settings to be in ctx.inst already, with `previous` holding the values from
// before the change. Changes made in another instance, or before install_update, are ignored.
void update_settings_changed(BrowserContext& ctx, const app::Settings& previous) {
  if (ctx.current_instance != kPersonal || !services(ctx).update) return;
  const app::Settings& now = ctx.inst->app_state.settings;
  if (now.auto_update == previous.auto_update && now.local_only == previous.local_only) return;
  controller(ctx).schedule_check();
  controller(ctx).post_status();
}

// Takes no lock, so it has to run before any other thread can call key_list().
void replace_update_keys(std::string key_list) { key_override() = std::move(key_list); }

}  // namespace quorvel::shell
