// What the chrome keeps between runs although its page has no storage of its own (the last responsive
// frame, kept in state.json), and the developer-tools button that follows its setting.
#include <fstream>

#include "shell/e2e/browser_support.h"

namespace quorvel::shell::test {
namespace {

TEST(ChromeState, TheLastResponsiveFrameIsBackAfterARestartWithTheModeOff) {
  qt::TempDir data;
  {
    Browser b(data.path());
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    EXPECT_EQ(b.eval_json("JSON.stringify(Quorvel.responsive.state())")["w"], 390) << "the first run's default";
    // The same road as an agent's resize: the chrome lays out the frame and remembers it.
    b.eval("window.quorvel.receive({type: 'responsive.set', on: true, width: 500, height: 700, device: null,"
           " mobile: false, request_id: null}); 1");
    ASSERT_TRUE(b.process().wait_for_output(
        "chrome-command: {\"cmd\":\"responsive.remember\",\"device\":null,\"w\":500,\"h\":700,\"touch\":false}\n", kPatience));
    b.eval("window.quorvel.receive({type: 'responsive.set', on: true, width: 915, height: 412, device: 'pixel-8',"
           " mobile: true, request_id: null}); 1");
    ASSERT_TRUE(b.process().wait_for_output("\"device\":\"pixel-8\",\"w\":915,\"h\":412,\"touch\":true}\n", kPatience));
    b.process().signal(SIGTERM);
    ASSERT_TRUE(b.process().wait().exited(0)) << b.process().err_so_far();
  }
  std::ifstream in(data.path() / "quorvel" / "state.json");
  std::string text{std::istreambuf_iterator<char>(in), {}};
  auto saved = base::json::parse(text, nullptr, false);
  ASSERT_TRUE(saved.is_object()) << text;
  EXPECT_EQ(saved["responsive"], (base::json{{"device", "pixel-8"}, {"w", 915}, {"h", 412}, {"touch", true}}));

  Browser again(data.path());
  ASSERT_TRUE(again.wait_ready()) << again.process().err_so_far();
  auto state = again.eval_json("JSON.stringify(Quorvel.responsive.state())");
  EXPECT_EQ(state["device"], "pixel-8");
  EXPECT_EQ(state["w"], 915);
  EXPECT_EQ(state["h"], 412);
  EXPECT_EQ(state["mobile"], true);
  EXPECT_EQ(state["on"], false) << "responsive mode starts off in every run";
  // A value outside the rules is not kept.
  again.send(R"({"cmd":"responsive.remember","device":"pixel-9","w":915,"h":412,"touch":true})");
  EXPECT_TRUE(again.process().wait_for_output("ignored UI command responsive.remember: not available", 10s, true));
  again.process().signal(SIGTERM);
  EXPECT_TRUE(again.process().wait().exited(0));
}

TEST(ChromeState, TheDeveloperToolsButtonFollowsItsSetting) {
  qt::TempDir data;
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  auto hidden = [&] { return b.eval_json("JSON.stringify(document.getElementById('devtoolsButton').hidden)"); };
  EXPECT_EQ(hidden(), false) << "on by default";
  auto set = [&](bool on) {
    b.send(base::json{{"cmd", "settings"}, {"developer_tools", on}}.dump());
    ASSERT_TRUE(b.wait_for_message([on](const base::json& m) {
      return m.value("type", "") == "settings" && m["settings"].value("developer_tools", !on) == on;
    }));
  };
  // The chrome applies the delivered settings on its own turn: the button follows them.
  set(false);
  EXPECT_TRUE(eventually([&] { return hidden() == true; })) << "off hides the button";
  set(true);
  EXPECT_TRUE(eventually([&] { return hidden() == false; })) << "on shows it again";
  b.eval("document.getElementById('devtoolsButton').click(); 1");
  EXPECT_TRUE(b.process().wait_for_output("chrome-command: {\"cmd\":\"page.devtools\"}\n", kPatience));
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
