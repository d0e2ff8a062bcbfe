// Tours within their limits, and site controls that answer nothing when no page is shown.
#include <gtest/gtest.h>

#include "shell/context.h"
#include "shell/dispatcher.h"
#include "shell/init_message.h"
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

TEST(InitMessage, CarriesTheFixedFactsWithKeysInByteOrder) {
  BrowserContext ctx;
  ctx.inst.app_state.tours["intro"] = app::TourProgress{2, "completed"};
  ctx.inst.app_state.settings.developer_tools = true;
  post_init_message(ctx, false);
  auto lists = ctx.chrome_queue.borrow();
  ASSERT_FALSE(lists->main.empty());
  const std::string& text = lists->main.front();
  EXPECT_TRUE(text.starts_with("{\"accounts\":{}")) << text.substr(0, 40);
  auto init = base::json::parse(text);
  EXPECT_EQ(init["type"], "init");
  EXPECT_EQ(init["platform"], "linux");
  EXPECT_EQ(init["features"], (base::json{{"app_store", false}, {"chatgpt_plan", false}, {"devtools", true},
                                          {"safari_import", false}}));
  EXPECT_EQ(init["tours"]["intro"], (base::json{{"status", "completed"}, {"version", 2}}));
  EXPECT_EQ(init["url"], "");
  EXPECT_TRUE(init["tabs"]["active"].is_null());
  EXPECT_TRUE(init["keys"]["openai"].is_null());
  EXPECT_EQ(init["learning"]["type"], "learning");
}

}  // namespace
}  // namespace quorvel::shell
