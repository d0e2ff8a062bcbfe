#include "shell/handoff/shell_handoff_host.h"

#include "app/agent_options.h"
#include "app/folders.h"
#include "app/net_policy.h"
#include "handoff/commands.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/services.h"
#include "shell/core/timers.h"
#include "shell/handoff/shell_handoff_tabs.h"
#include "webview/clipboard.h"

namespace quorvel::shell {

namespace {
// Both live for the rest of the process: workers hold the continuity's address until they finish.
ShellHandoffHost* g_host = nullptr;
handoff::Continuity* g_continuity = nullptr;
}  // namespace

void ShellHandoffHost::post_to_chrome(const base::json& message) { shell::post_to_chrome(ctx_, message); }

std::optional<std::filesystem::path> ShellHandoffHost::profile_folder() { return app::profile_root_dir(); }

handoff::MainPoster ShellHandoffHost::main_poster() {
  // Continuity belongs to the profile, so its results are handled in the Personal instance, which always exists.
  EventProxy proxy = proxy_;
  return [proxy](std::move_only_function<void()> work) {
    return post_task_to_main(proxy, [work = std::move(work)](store::ContextRef) mutable { work(); });
  };
}

void ShellHandoffHost::arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) {
  // Armed for the Personal instance, whichever is current, so the upkeep never stops with an instance.
  run_in_instance(ctx_, 0, [&] {
    shell::arm_timer(ctx_, delay, [fire = std::move(fire)](store::ContextRef) mutable { fire(); });
  });
}

base::Status ShellHandoffHost::set_clipboard_text(const std::string& text) { return webview::set_clipboard_text(text); }

bool ShellHandoffHost::agent_mode() { return app::agent_options().agent; }

bool ShellHandoffHost::local_only() { return app::local_only(); }

handoff::Continuity* continuity_of_process() { return g_continuity; }

void install_handoff(BrowserContext& ctx, EventProxy personal_proxy) {
  if (g_continuity == nullptr) {
    g_host = new ShellHandoffHost(ctx, std::move(personal_proxy));
    g_continuity = new handoff::Continuity(*g_host);
    install_handoff_tabs(ctx, *g_continuity);
  }
  ctx.handlers.namespaces["continuity"] = [](BrowserContext&, base::json& command) {
    handoff::handle_continuity_command(*g_continuity, command);
  };
  services(ctx).calls.load_continuity_state = [](BrowserContext& c) { load_continuity_at_start(c, *g_continuity); };
}

void load_continuity_at_start(BrowserContext& ctx, handoff::Continuity& continuity) {
  continuity.load_continuity_state();
  if (auto notice = continuity.damage_notice())
    run_in_instance(ctx, 0, [&] { add_startup_notice(*ctx.inst, *notice); });
}

}  // namespace quorvel::shell
