#include "shell/agent_host.h"

#include <cstdio>

#include "agent/commands.h"
#include "agent/dispatch.h"
#include "agent/service.h"
#include "app/agent_options.h"
#include "app/folders.h"
#include "base/instance.h"
#include "chrome/sensitive.h"
#include "shell/services.h"

// After everything else: Xlib's macros (None, Status, Bool) clash with other headers.
#include <X11/extensions/XTest.h>
#include <gdk/x11/gdkx.h>

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "0.0.0"
#endif

namespace quorvel::shell {
namespace {

// The service, its executor and dispatcher live as long as the process: connection threads may still run
// while the main loop ends.
struct AgentParts {
  std::shared_ptr<ShellAgentHost> host;
  std::shared_ptr<agent::ControlService> service;
  std::shared_ptr<agent::AgentExecutor> executor;
  std::shared_ptr<agent::Dispatcher> dispatcher;
};

AgentParts* g_agent = nullptr;

// A trusted click needs an X11 display with the XTest extension; Wayland has no such way in.
bool xtest_available() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(gdk_x11_display_get_xdisplay(display), &event_base, &error_base, &major, &minor);
}

const app::Settings* settings_of(BrowserContext& ctx, uint64_t instance) {
  if (instance == ctx.current_instance) return &ctx.inst.app_state.settings;
  auto it = ctx.saved_instances.find(instance);
  return it == ctx.saved_instances.end() ? nullptr : &it->second.app_state.settings;
}

}  // namespace

std::optional<std::filesystem::path> ShellAgentHost::main_profile_dir() {
  base::CurrentInstanceScope personal(0);
  return app::current_profile_dir();
}

std::optional<std::filesystem::path> ShellAgentHost::connections_dir() { return agent::default_connections_dir(); }

std::string ShellAgentHost::program_version() { return QUORVEL_VERSION; }

bool ShellAgentHost::assistant_access_enabled(uint64_t instance) {
  const app::Settings* settings = settings_of(ctx_, instance);
  return settings && settings->assistant_access;
}

bool ShellAgentHost::control_stopped(uint64_t) { return false; }

void ShellAgentHost::control_started(uint64_t) {}

agent::AgentHost::InstanceRun ShellAgentHost::run_in_instance(uint64_t instance,
                                                              std::move_only_function<void()> body) {
  if (!instance_exists(ctx_, instance)) return InstanceRun::unavailable;
  if (!shell::run_in_instance(ctx_, instance, [&] { body(); })) return InstanceRun::switch_failed;
  return InstanceRun::ran;
}

agent::StatusFacts ShellAgentHost::status_facts() {
  agent::StatusFacts facts;
  const auto& inst = ctx_.inst;
  const auto& settings = inst.app_state.settings;
  const auto& options = app::agent_options();
  facts.agent_background = settings.agent_background;
  facts.sleep_tabs = settings.sleep_tabs;
  facts.sleep_after_minutes = settings.sleep_after_minutes;
  facts.headless = ctx_.headless;
  facts.native_click = !ctx_.headless && xtest_available();
  facts.agent_profile = options.isolated_profile();
  facts.allow_sensitive = options.allow_sensitive || settings.assistant_sensitive_access.value_or(false);
  facts.window_visible = !ctx_.headless && ctx_.visible_instance == ctx_.current_instance;
  std::vector<library::TabCandidate> tabs;
  if (auto& list = services(ctx_).tabs.tab_candidates) tabs = list(ctx_);
  facts.tab_count = static_cast<int64_t>(tabs.size());
  for (const auto& tab : tabs) {
    if (!tab.active) continue;
    facts.active_tab = tab.id;
    const bool hidden = tab.is_private || (!facts.allow_sensitive && chrome::is_sensitive_url(tab.url));
    if (!hidden) {
      if (!tab.url.empty()) facts.active_url = tab.url;
      if (!tab.title.empty()) facts.active_title = tab.title;
    }
  }
  return facts;
}

base::json ShellAgentHost::agent_status_json() {
  return base::json{{"active", false}, {"operations", base::json::array()}, {"sessions", base::json::array()}};
}

bool ShellAgentHost::post_to_main(uint64_t, base::Job job) {
  // Every round trip goes through the Personal instance, which never closes; the task itself finds the
  // request's instance, so a gone instance is answered rather than dropped.
  return post_task_to_main(proxy_, [job = std::move(job)](BrowserContext&) mutable { job(); });
}

void install_agent(BrowserContext& ctx, EventProxy personal_proxy) {
  if (!g_agent) {
    auto* parts = new AgentParts;
    parts->host = std::make_shared<ShellAgentHost>(ctx, personal_proxy);
    parts->service = std::make_shared<agent::ControlService>(parts->host, app::agent_options().control_port);
    parts->executor = std::make_shared<agent::AgentExecutor>(parts->host, parts->service);
    parts->dispatcher = std::make_shared<agent::Dispatcher>(parts->host, parts->executor->runner());
    auto dispatcher = parts->dispatcher;
    parts->service->set_request_handler([dispatcher](agent::AnswerSocket& answer, agent::ControlRequest& request) {
      return dispatcher->handle_control_request(answer, request);
    });
    g_agent = parts;
  }
  auto& calls = services(ctx).calls;
  calls.restore_instance_on_start = [](BrowserContext& c) {
    if (!c.inst.app_state.settings.assistant_access) return;
    base::CurrentInstanceScope personal(0);
    if (auto started = g_agent->service->start_control_api(); !started) {
      std::fprintf(stderr, "agent mode: %s\n", started.error().c_str());
    }
  };
  calls.unregister_control_files = [](BrowserContext&) { g_agent->service->unregister_control_files(); };
}

}  // namespace quorvel::shell
