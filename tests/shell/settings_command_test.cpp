// The settings command member by member, the plugin install into its slot, and the commit's consequences,
// read back from the "settings" message the chrome receives.
#include <gtest/gtest.h>

#include "app/settings.h"
#include "shell/core/context.h"
#include "shell/ui/settings_command.h"
#include "test_support/plugin_package.h"

namespace quorvel::shell {
namespace {

// Settings commands and plugin packages are applied to a fresh context, and the result is read
// from the live settings and from the message queued for the chrome. Reading a message does not
// remove it, so the queue grows through a test and the latest one has to be found from the back.
// Values carry over from one command to the next within a test, so several checks depend on what
// the previous command left.
struct SettingsCommandTest : ::testing::Test {
  BrowserContext ctx;
  app::Settings& s() { return ctx.inst->app_state.settings; }

  // Takes the members by value, so adding the command name does not alter the caller's object.
  void run(base::json members) {
    members["cmd"] = "settings";
    handle_settings_command(ctx, members);
  }
  // The last "settings" message queued for the chrome.
  base::json last_message() {
    auto lists = ctx.chrome_queue.borrow();
    for (auto it = lists->main.rbegin(); it != lists->main.rend(); ++it) {
      auto m = base::json::parse(*it);
      if (m.value("type", "") == "settings") return m["settings"];
    }
    return nullptr;
  }
  std::size_t chrome_messages() { return ctx.chrome_queue.borrow()->main.size(); }
};

TEST_F(SettingsCommandTest, EachMemberStandsOnItsOwn) {
  // 7 is not stored and 30 reads back, yet the theme sent in the same command is applied.
  run({{"theme", "moss"}, {"sleep_after_minutes", 7}});
  EXPECT_EQ(s().theme, app::Theme::Moss);
  EXPECT_EQ(s().sleep_after_minutes, 30u);
  base::json shown = last_message();
  EXPECT_EQ(shown["theme"], "moss");
  EXPECT_EQ(shown["sleep_after_minutes"], 30);

  run({{"openai_source", "chatgpt_plan"}});
  EXPECT_EQ(s().openai_source, app::OpenAiSource::Auto);
  run({{"openai_source", "api_key"}});
  EXPECT_EQ(s().openai_source, app::OpenAiSource::ApiKey);

  // A name of 26 characters is refused whole rather than cut to 25, so the channel stays empty.
  run({{"streaming_channel", std::string(26, 'a')}});
  EXPECT_EQ(s().streaming_channel, "");
  run({{"streaming_channel", std::string(25, 'a')}});
  EXPECT_EQ(s().streaming_channel, std::string(25, 'a'));

  struct Width {
    base::json value;
    std::optional<uint16_t> stored;
  };
  s().tab_sidebar_width = 300;
  // 239 and 641 lie just outside the range and leave the seeded 300; 240 and 640 are its inclusive
  // ends. Null clears the width. The rows share state, so the out-of-range ones must come first.
  for (const Width& w : {Width{239, 300}, Width{641, 300}, Width{240, 240}, Width{640, 640}, Width{nullptr, std::nullopt}}) {
    run({{"tab_sidebar_width", w.value}});
    EXPECT_EQ(s().tab_sidebar_width, w.stored) << w.value;
  }

  // The 500 names are identical and all are kept, so duplicates are not merged. With one more,
  // only the size is checked, and it stays 500.
  std::vector<std::string> channels(500, "@channel");
  run({{"youtube_ai_allowed_channels", channels}});
  EXPECT_EQ(s().youtube_ai_allowed_channels.size(), 500u);
  channels.push_back("@one-more");
  run({{"youtube_ai_allowed_channels", channels}});
  EXPECT_EQ(s().youtube_ai_allowed_channels.size(), 500u);

  // An unknown member is ignored and does not block the known one beside it.
  run({{"interface_language", "system"}, {"not_a_setting", 1}});
  EXPECT_EQ(s().interface_language, "system");
  run({{"interface_language", "xx-nowhere"}});
  EXPECT_EQ(s().interface_language, "system");
}

TEST_F(SettingsCommandTest, StreamingModeOnPutsTheCoverUpAndOffLeavesIt) {
  s().streaming_cover = false;
  run({{"streaming_mode", true}});
  EXPECT_TRUE(s().streaming_cover);
  // The cover is taken down separately first; otherwise the last check could not show that
  // switching the mode off leaves it alone.
  run({{"streaming_cover", false}});
  run({{"streaming_mode", false}});
  EXPECT_FALSE(s().streaming_cover);
}

TEST_F(SettingsCommandTest, PluginPackagesLandInTheirSlotAndUnknownIdsChangeNothing) {
  // Both flags start opposite to what the install should leave, so the checks below prove that it
  // sets them.
  s().streaming_mode = true;
  s().streaming_cover = false;
  ASSERT_TRUE(apply_plugin_package(ctx, quorvel::test::plugin_package("twitch-streaming")));
  ASSERT_TRUE(s().browser_plugin);
  EXPECT_FALSE(s().streaming_mode);
  EXPECT_TRUE(s().streaming_cover);

  // Another id must not replace (and then lose) the installed browser plugin.
  s().streaming_cover = false;
  EXPECT_FALSE(apply_plugin_package(ctx, quorvel::test::plugin_package("some-other-plugin")));
  ASSERT_TRUE(s().browser_plugin);
  EXPECT_EQ(s().browser_plugin->id, "twitch-streaming");
  EXPECT_FALSE(s().streaming_cover);

  // Installing the chat package turns the chat off, even if it was enabled before.
  s().qwen_chat_enabled = true;
  ASSERT_TRUE(apply_plugin_package(ctx, quorvel::test::plugin_package("qwen-chat")));
  EXPECT_TRUE(s().qwen_chat_plugin);
  EXPECT_FALSE(s().qwen_chat_enabled);

  // A chat package with actions fails its own rule: refused before any slot changes, so the installed
  // streaming package stays.
  app::PluginPackage odd = quorvel::test::plugin_package("qwen-chat");
  odd.actions.push_back({"Go", "https://www.twitch.tv/"});
  // An equal count afterwards shows that the refused package queued nothing for the chrome.
  const std::size_t messages = chrome_messages();
  EXPECT_FALSE(apply_plugin_package(ctx, odd));
  ASSERT_TRUE(s().browser_plugin);
  EXPECT_EQ(s().browser_plugin->id, "twitch-streaming");
  EXPECT_TRUE(s().qwen_chat_plugin);
  EXPECT_EQ(chrome_messages(), messages);  // nothing committed

  ASSERT_TRUE(apply_plugin_package(ctx, quorvel::test::plugin_package("coding-session")));
  EXPECT_TRUE(s().coding_session_plugin);
  EXPECT_TRUE(last_message()["coding_session_plugin"].is_object());
}

}  // namespace
}  // namespace quorvel::shell
