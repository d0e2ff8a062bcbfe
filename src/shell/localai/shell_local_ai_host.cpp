#include "shell/localai/shell_local_ai_host.h"

#include <cstdio>

#include "app/settings.h"
#include "localai/local_commands.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/dispatcher.h"
#include "shell/core/services.h"
#include "shell/core/shell_helpers.h"
#include "shell/core/timers.h"

namespace quorvel::shell {

const app::Settings& ShellLocalAiHost::settings() const { return ctx_.inst->app_state.settings; }

std::optional<localai::CurrentPage> ShellLocalAiHost::current_page() const {
  auto& f = services(ctx_).tabs.current_page;
  return f ? f(ctx_) : std::nullopt;
}

void ShellLocalAiHost::post_to_chrome(base::json message) { shell::post_to_chrome(ctx_, message); }

void ShellLocalAiHost::log_ignored_ui_command(const base::json& command, std::string_view why) {
  std::string cmd;
  if (command.is_object() && command.contains("cmd") && command["cmd"].is_string()) cmd = command["cmd"];
  std::fprintf(stderr, "ignored UI command %s: %.*s\n", loggable_command_name(cmd).c_str(),
               static_cast<int>(why.size()), why.data());
}

void ShellLocalAiHost::select_local_model(const std::string& tag) {
  // The chosen model also explains, and runs only when asked.
  auto& settings = ctx_.inst->app_state.settings;
  settings.local_model = tag;
  settings.explain_engine = app::ExplainEngine::Local;
  settings.local_auto = false;
  arm_ui_timer(ctx_);
  base::ordered_json message = {{"type", "settings"},
                                {"settings", app::serialize_settings(ctx_.inst->app_state.settings)}};
  shell::post_to_chrome(ctx_, message);
}

localai::TaskPoster ShellLocalAiHost::task_poster() {
  // Bound to the instance current now: its answers come back to its own local AI.
  EventProxy proxy = ctx_.inst->event_proxy;
  return [proxy](localai::MainTask task) {
    return post_task_to_main(proxy, [task = std::move(task)](BrowserContext& c) { task(local_ai_of(c)); });
  };
}

localai::TaskPoster ShellLocalAiHost::current_task_poster() {
  EventProxy proxy = ctx_.inst->event_proxy;
  return [proxy](localai::MainTask task) {
    return post_task_to_current(proxy, [task = std::move(task)](BrowserContext& c) { task(local_ai_of(c)); });
  };
}

std::optional<localai::TabPage> ShellLocalAiHost::tab_page(uint64_t tab_id) const {
  auto& f = services(ctx_).tabs.tab_page;
  return f ? f(ctx_, tab_id) : std::nullopt;
}

analysis::EngineState ShellLocalAiHost::tab_local_state(uint64_t tab_id) const {
  auto& f = services(ctx_).tabs.tab_local_state;
  if (auto state = f ? f(ctx_, tab_id) : std::nullopt) return *state;
  return analysis::EngineOff{};
}

std::optional<analysis::ClaudeResult> ShellLocalAiHost::cached_local_result(const std::string& page_key) const {
  auto& f = services(ctx_).tabs.cached_local_result;
  return f ? f(ctx_, page_key) : std::nullopt;
}

void ShellLocalAiHost::set_tab_local_state(uint64_t tab_id, analysis::EngineState state) {
  if (auto& f = services(ctx_).tabs.set_tab_local_state) f(ctx_, tab_id, std::move(state));
}

void ShellLocalAiHost::finish_tab_local_state(uint64_t tab_id, const std::string& page_id,
                                              const std::string& page_key, analysis::EngineState state) {
  if (auto& f = services(ctx_).tabs.finish_tab_local_state) f(ctx_, tab_id, page_id, page_key, std::move(state));
}

void install_local_ai_commands(BrowserContext& ctx) {
  ctx.handlers.namespaces["local"] = [](BrowserContext& c, base::json& command) {
    localai::handle_local_command(local_ai_of(c), command);
  };
}

}  // namespace quorvel::shell
