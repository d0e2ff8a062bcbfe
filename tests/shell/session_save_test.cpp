// The deferred session save: a burst of changes arms one timer, 1 second after the first of them.
#include <gtest/gtest.h>

#include "shell/core/context.h"
#include "shell/core/timers.h"
#include "shell/tabs/shell_session.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

TEST(SessionSave, ABurstOfChangesArmsOneSaveOneSecondAfterTheFirst) {
  BrowserContext ctx;
  schedule_session_save(ctx);
  EXPECT_TRUE(ctx.timers.empty());  // no session file: nothing to save
  ctx.inst->session_path = "/nonexistent/session.json";
  auto before = std::chrono::steady_clock::now();
  schedule_session_save(ctx);
  schedule_session_save(ctx);
  schedule_session_save(ctx);
  ASSERT_EQ(ctx.timers.size(), 1u);
  auto deadline = ctx.timers.begin()->first.first;
  EXPECT_GE(deadline, before + 1s);
  EXPECT_LT(deadline, std::chrono::steady_clock::now() + 1s + 1ms);
  fire_due_timers(ctx, deadline - 1ms);
  EXPECT_TRUE(ctx.inst->session_save_pending);
  fire_due_timers(ctx, deadline);
  EXPECT_FALSE(ctx.inst->session_save_pending);
  schedule_session_save(ctx);
  EXPECT_EQ(ctx.timers.size(), 1u);
}

TEST(SessionSave, BlankTabAliases) {
  for (const char* t : {"about:blank", " ABOUT:NewTab ", "about:home"}) EXPECT_TRUE(is_blank_tab_alias(t)) << t;
  for (const char* t : {"about:blanks", "https://about:blank", ""}) EXPECT_FALSE(is_blank_tab_alias(t)) << t;
}

}  // namespace
}  // namespace quorvel::shell
