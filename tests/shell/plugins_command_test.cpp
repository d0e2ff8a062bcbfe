// The "plugins." commands through their handler: a package file offered from the dialog, the confirmed
// package installed into its slot, and removal, read back from what the chrome receives.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/plugin_package.h"
#include "shell/core/context.h"
#include "shell/personal/plugins_command.h"
#include "test_support/fake_file_dialogs.h"
#include "test_support/plugin_package.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

struct PluginsCommandTest : ::testing::Test {
  BrowserContext ctx;
  test::FakeFileDialogs dialogs;
  test::TempDir dir;
  app::Settings& s() { return ctx.inst->app_state.settings; }

  void run(std::string_view body) { handle_plugins_command(ctx, body, dialogs); }
  std::vector<base::json> messages() {
    std::vector<base::json> out;
    auto lists = ctx.chrome_queue.borrow();
    for (const std::string& m : lists->main) out.push_back(base::json::parse(m));
    return out;
  }
  std::size_t count() { return ctx.chrome_queue.borrow()->main.size(); }
  // Offers the file with `bytes` through the dialog and answers the last message.
  base::json import(std::string_view bytes) {
    const fs::path file = dir.path() / "p.quorvel-plugin";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    run(R"({"cmd":"plugins.import"})");
    EXPECT_EQ(dialogs.front().type.extensions, (std::vector<std::string>{"quorvel-plugin", "json"}));
    dialogs.answer(file);
    return messages().back();
  }
  static std::string text(const app::PluginPackage& p) { return app::package_to_json(p).dump(); }
};

TEST_F(PluginsCommandTest, ImportOffersAPreviewAndChangesNothing) {
  const app::Settings before = s();
  const std::string good = text(quorvel::test::plugin_package("twitch-streaming"));
  base::json preview = import(good);
  EXPECT_EQ(preview["type"], "plugins.preview");
  EXPECT_EQ(preview["package"]["id"], "twitch-streaming");
  EXPECT_EQ(s(), before);

  const base::json toast = {{"level", "error"}, {"text", kPluginUnreadable}, {"type", "toast"}};
  EXPECT_EQ(import(good + std::string(kMaxPluginFileBytes - good.size(), ' '))["type"], "plugins.preview");
  EXPECT_EQ(import(good + std::string(kMaxPluginFileBytes + 1 - good.size(), ' ')), toast);
  EXPECT_EQ(import(good + " {}"), toast);
  EXPECT_EQ(import("\xEF\xBB\xBF" + good), toast);
  std::string twice = good;
  twice.insert(1, R"("id":"twitch-streaming",)");
  EXPECT_EQ(import(twice), toast);
  std::string deep = good;
  deep.insert(1, R"("notes":)" + std::string(100'000, '[') + std::string(100'000, ']') + ",");
  EXPECT_EQ(import(deep), toast);
  app::PluginPackage schema2 = quorvel::test::plugin_package("twitch-streaming");
  schema2.schema = 2;
  EXPECT_EQ(import(text(schema2)), toast);
  EXPECT_EQ(s(), before);

  // Cancelled: nothing at all.
  const std::size_t n = count();
  run(R"({"cmd":"plugins.import"})");
  dialogs.answer(std::nullopt);
  EXPECT_EQ(count(), n);

  // A FIFO chosen is refused at once.
  const fs::path fifo = dir.path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  run(R"({"cmd":"plugins.import"})");
  dialogs.answer(fifo);
  EXPECT_EQ(messages().back(), toast);
}

TEST_F(PluginsCommandTest, InstallAndRemoveFollowThePluginRules) {
  s().streaming_mode = true;
  s().streaming_cover = false;
  s().streaming_channel = "me";
  run(R"({"cmd":"plugins.install","package":)" + text(quorvel::test::plugin_package("twitch-streaming")) + "}");
  ASSERT_TRUE(s().browser_plugin);
  EXPECT_FALSE(s().streaming_mode);
  EXPECT_TRUE(s().streaming_cover);
  EXPECT_EQ(s().streaming_channel, "me");
  EXPECT_EQ(messages().back()["type"], "settings");

  // Refused packages change nothing and post nothing: an invalid chat package leaves the streaming one.
  const app::Settings installed = s();
  const std::size_t n = count();
  app::PluginPackage chat_with_action = quorvel::test::plugin_package("qwen-chat");
  chat_with_action.actions.push_back({"Go", "https://www.twitch.tv/"});
  std::string repeated = text(quorvel::test::plugin_package("qwen-chat"));
  repeated.insert(1, R"("name":"x",)");
  for (const std::string& body :
       {R"({"cmd":"plugins.install","package":)" + text(chat_with_action) + "}",
        R"({"cmd":"plugins.install","package":)" + repeated + "}", std::string(R"({"cmd":"plugins.install"})"),
        std::string(R"({"cmd":"plugins.preview","package":null})"), std::string(R"({"cmd":"plugins.other"})")}) {
    run(body);
    EXPECT_EQ(s(), installed) << body;
  }
  EXPECT_EQ(count(), n);

  s().qwen_chat_enabled = true;
  run(R"({"cmd":"plugins.install","package":)" + text(quorvel::test::plugin_package("qwen-chat")) + "}");
  EXPECT_TRUE(s().qwen_chat_plugin);
  EXPECT_FALSE(s().qwen_chat_enabled);
  run(R"({"cmd":"plugins.install","package":)" + text(quorvel::test::plugin_package("coding-session")) + "}");
  EXPECT_TRUE(s().coding_session_plugin);
  EXPECT_TRUE(s().browser_plugin);

  run(R"({"cmd":"plugins.remove","id":"coding-session"})");
  EXPECT_FALSE(s().coding_session_plugin);
  EXPECT_TRUE(s().qwen_chat_plugin);
  run(R"({"cmd":"plugins.remove","id":"qwen-chat"})");
  EXPECT_FALSE(s().qwen_chat_plugin);
  s().streaming_mode = true;
  run(R"({"cmd":"plugins.remove","id":"twitch-streaming"})");
  EXPECT_FALSE(s().browser_plugin);
  EXPECT_FALSE(s().streaming_mode);
  EXPECT_TRUE(s().streaming_cover);
  EXPECT_EQ(s().streaming_channel, "");
  // Removing from an empty slot still commits.
  const std::size_t before_remove = count();
  run(R"({"cmd":"plugins.remove"})");
  EXPECT_EQ(count(), before_remove + 1);
  EXPECT_EQ(messages().back()["type"], "settings");
}

}  // namespace
}  // namespace quorvel::shell
