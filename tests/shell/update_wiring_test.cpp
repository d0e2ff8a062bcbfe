// The self-update in the shell: the schedule lives in the Personal instance whatever instance is current,
// so closing another instance keeps the daily check, and the status reaches the chrome from any instance.
#include <gtest/gtest.h>

#include <atomic>

#include "base/time.h"
#include "shell/core/context.h"
#include "shell/core/dispatch_entry.h"
#include "shell/core/event_loop.h"
#include "shell/core/services.h"
#include "shell/core/timers.h"
#include "shell/update/update_wiring.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

TEST(UpdateWiring, TheDailyCheckBelongsToPersonal) {
  BrowserContext ctx;
  std::vector<std::string> delivered;
  ctx.eval_in_chrome = [&](std::string s) { delivered.push_back(std::move(s)); };
  EventLoop loop(ctx);
  add_parked_instance(ctx, 3);
  ctx.inst->app_state.settings.auto_update = true;
  ctx.inst->app_state.update_checked_ms = base::now_ms() - 86'370'000;  // due in a minute
  std::atomic<int> checks{0};
  install_update(ctx, loop.proxy(0),
                 {.workers = update::UpdateWorkers{.check = [&](bool) {
                                                     ++checks;
                                                     return update::CheckResult{{}, update::UpToDate{}};
                                                   },
                                                   .install = {}},
                  .supported = true});
  // Instance 3 is on screen and current when the schedule is made.
  ASSERT_TRUE(switch_instance(ctx, 3));
  ctx.visible_instance = 3;
  const Instant armed_at = std::chrono::steady_clock::now();
  services(ctx).calls.schedule_update_check(ctx);
  ASSERT_EQ(ctx.timers.size(), 1u);
  EXPECT_EQ(ctx.timers.begin()->second.instance, 0u);
  // The chrome of instance 3 shows Personal's status.
  base::json status_command = {{"cmd", "update.status"}};
  run_entry(ctx, [&] { ctx.handlers.namespaces.at("update")(ctx, status_command); });
  ASSERT_FALSE(delivered.empty());
  EXPECT_NE(delivered.back().find(R"("type":"update.status")"), std::string::npos);
  EXPECT_NE(delivered.back().find(R"("auto":true)"), std::string::npos);

  // Instance 3 closes: its timers go, Personal's stays.
  ASSERT_TRUE(switch_instance(ctx, 0));
  ctx.visible_instance = 0;
  std::erase_if(ctx.timers, [](const auto& t) { return t.second.instance == 3; });
  ctx.instances.erase(3);
  // A save already waits (and is left waiting), so the check's own request arms no write of state.json.
  ctx.inst->state_save.request([](std::chrono::milliseconds) {});
  fire_due_timers(ctx, armed_at + 61s);
  EXPECT_GT(ctx.inst->app_state.update_checked_ms, base::now_ms() - 60'000) << "Personal's state records the start";
  // The worker's outcome comes back as a task in Personal, which arms the next check there.
  auto seen = [&](std::string_view needle) {
    for (const auto& d : delivered)
      if (d.find(needle) != std::string::npos) return true;
    return false;
  };
  // Another instance is on screen when the outcome arrives: the status still reaches its chrome.
  add_parked_instance(ctx, 4);
  ctx.visible_instance = 4;
  while (ctx.timers.empty()) loop.dispatch_pending(armed_at);
  EXPECT_TRUE(seen(R"("state":"up_to_date")"));
  ctx.visible_instance = 0;
  EXPECT_EQ(checks.load(), 1);
  ASSERT_EQ(ctx.timers.size(), 1u);
  EXPECT_EQ(ctx.timers.begin()->second.instance, 0u);
  EXPECT_GT(ctx.timers.begin()->first.first, armed_at + 86'000s);
}

}  // namespace
}  // namespace quorvel::shell
