// Tours within their limits, and site controls that answer nothing when no page is shown.
#include <gtest/gtest.h>

#include "shell/context.h"
#include "shell/dispatcher.h"
#include "shell/ui_commands.h"

namespace quorvel::shell {
namespace {

TEST(UiCommands, ToursAreKeptOnlyWithinTheirLimits) {
  BrowserContext ctx;
  install_ui_commands(ctx);
  auto send = [&](base::json c) { dispatch_ui_message(ctx, c.dump()); };
  send({{"cmd", "tour"}, {"id", std::string(65, 'a')}, {"version", 1}, {"status", "completed"}});
  send({{"cmd", "tour"}, {"id", "intro"}, {"version", 1}, {"status", "started"}});
  EXPECT_TRUE(ctx.inst.app_state.tours.empty());
  EXPECT_FALSE(ctx.inst.state_save.pending());
  send({{"cmd", "tour"}, {"id", std::string(64, 'a')}, {"version", 3}, {"status", "completed"}});
  send({{"cmd", "tour"}, {"id", "intro"}, {"version", 2}, {"status", "dismissed"}});
  ASSERT_EQ(ctx.inst.app_state.tours.size(), 2u);
  EXPECT_EQ(ctx.inst.app_state.tours["intro"].status, "dismissed");
  EXPECT_EQ(ctx.inst.app_state.tours[std::string(64, 'a')].version, 3u);
  EXPECT_TRUE(ctx.inst.state_save.pending());

  send({{"cmd", "site_permissions"}, {"tab", 1}, {"origin", "https://a.test"}, {"req", 4}});
  auto lists = ctx.chrome_queue.borrow();
  EXPECT_TRUE(lists->main.empty());
}

}  // namespace
}  // namespace quorvel::shell
