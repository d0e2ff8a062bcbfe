#include "shell/startup_steps.h"

#include "shell/core/services.h"
#include "shell/library/shell_library_host.h"

namespace quorvel::shell {

void run_restore_steps(BrowserContext& ctx, const std::optional<std::string>& url) {
  auto& calls = services(ctx).calls;
  if (calls.restore_session) calls.restore_session(ctx, url);
  if (calls.restore_instances) calls.restore_instances(ctx);
  if (url && calls.activate_instance) calls.activate_instance(ctx, 0);
  // The saved instance shown last may be current now: these steps are Personal's.
  run_in_instance(ctx, 0, [&] {
    load_corrections_and_site_rules(ctx);
    if (calls.restore_instance_on_start) calls.restore_instance_on_start(ctx);
  });
  if (calls.schedule_update_check) calls.schedule_update_check(ctx);
  if (calls.load_continuity_state) calls.load_continuity_state(ctx);
}

void install_exit_steps(BrowserContext& ctx) {
  ctx.exit_steps.emplace_back([](BrowserContext& c) {
    if (auto& f = services(c).calls.save_instances_on_exit) f(c);
  });
  ctx.exit_steps.emplace_back([](BrowserContext& c) {
    if (auto& f = services(c).calls.unregister_control_files) f(c);
  });
}

}  // namespace quorvel::shell
