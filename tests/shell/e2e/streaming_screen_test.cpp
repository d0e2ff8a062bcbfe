// The streaming controls and the page-change settings in the real browser, used by clicks and keys on a
// private display: the streaming switch with the page cover, its button, Ctrl+Shift+S, and the AI-label
// filter with its allowed channels.
#include "shell/e2e/screen_support.h"

namespace quorvel::shell::test {
namespace {

// Waits for a settings message that comes after the first `mark` messages and satisfies `stored`.
// Callers read `mark` before they act, so settings sent earlier cannot pass for the result, and an
// answer that arrives before the wait begins still counts. The type is tested first, so `stored`
// is handed only the contents of a settings message.
bool settings_hold(Browser& b, std::size_t mark, const std::function<bool(const base::json&)>& stored) {
  return b.wait_for_message_after(mark, [&](const base::json& m) { return is_type(m, "settings") && stored(m["settings"]); });
}

// Streaming privacy is the one capability switched on here; chat, coding sessions and actions are
// off or empty, so the package brings nothing else into the test.
const base::json kStreamingPackage = {{"schema", 1}, {"id", "twitch-streaming"}, {"name", "Stream guard"}, {"version", "1.2"},
                                      {"description", "Hides private details while you stream."}, {"streaming_privacy", true},
                                      {"local_chat", false}, {"coding_sessions", false}, {"actions", base::json::array()}};

// The steps build on each other's state and cannot be reordered: sidebar shown, plugin installed,
// streaming on with its cover, cover removed, streaming off, then on again by the keys.
TEST(StreamingScreen, StreamingPrivacyAndThePageCoverByMouseAndKeyboard) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  // The browser and the Input below must be given the same display name, or the clicks and keys
  // would go to a screen without the window.
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  take_focus(b, input, display.name());

  // Without a plugin, Ctrl+Shift+S keeps showing and hiding the sidebar.
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('app').classList.contains('collapsed')") == "false"; }));
  input.run({"key", "ctrl+shift+s"});
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('app').classList.contains('collapsed')") == "true"; }));
  // The second press leaves the sidebar shown, the state that the last sidebar check in this test
  // relies on.
  input.run({"key", "ctrl+shift+s"});
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('app').classList.contains('collapsed')") == "false"; }));

  std::size_t mark = b.messages().size();
  b.send(base::json{{"cmd", "plugins.install"}, {"package", kStreamingPackage}}.dump());
  // The plugin's object in the settings marks the install as done; the streaming controls are
  // looked for only after that.
  ASSERT_TRUE(settings_hold(b, mark, [](const base::json& s) { return s["browser_plugin"].is_object(); }));
  auto button = input.wait_centre(b, "document.getElementById('settings')");
  ASSERT_TRUE(button);
  ASSERT_TRUE(input.click(button->first, button->second));
  // `eval` gives the result as JSON text, so a string is compared with its quotes and a boolean as
  // a bare word.
  ASSERT_TRUE(eventually([&] { return b.eval("Quorvel.panels.current()") == "\"settings\""; }));
  ASSERT_TRUE(eventually([&] { return b.eval("document.querySelector('.streaming-controls').hidden") == "false"; }));

  // The switch turns streaming privacy on with the cover: the chrome hides its details and notes the cover.
  mark = b.messages().size();
  click_in_view(b, input, "#streaming-mode");
  // The defaults are the opposite of what is expected, so a message that lacks either key does not
  // match.
  ASSERT_TRUE(settings_hold(b, mark, [](const base::json& s) {
    return s.value("streaming_mode", false) && s.value("streaming_cover", false);
  })) << b.process().err_so_far();
  // The settings message does not show that the chrome has redrawn, so this is polled. The checks
  // after it read the page once each and depend on this wait.
  EXPECT_TRUE(eventually([&] { return b.eval("document.documentElement.dataset.streamingCover || 'off'") == "\"on\""; }));
  EXPECT_EQ(b.eval("document.getElementById('streamingCover').hidden"), "false");
  EXPECT_EQ(b.eval("document.getElementById('streamingCover').textContent"), "\"Page covered for screen sharing\"");
  EXPECT_EQ(b.eval("getComputedStyle(document.getElementById('address')).filter"), "\"blur(8px)\"");
  EXPECT_EQ(b.eval("getComputedStyle(document.querySelector('.set-section[data-section=setups]')).display"), "\"none\"");
  const std::filesystem::path file = data.path() / "cover.ppm";
  // Any shot with a width is accepted: the picture is for viewing, while the cover itself is
  // checked through the page above.
  display.capture_when(file, [&](const Shot& s) { return s.width > 0; });
  if (const char* keep = std::getenv("QUORVEL_KEEP_SHOTS"))
    std::filesystem::copy_file(file, std::filesystem::path(keep) / "streaming-cover.ppm", std::filesystem::copy_options::overwrite_existing);

  // The cover button: the page comes back with its fields blurred, and the button offers the cover again.
  EXPECT_EQ(b.eval("document.querySelector('.streaming-cover-toggle').textContent"), "\"Show page with form blurring\"");
  mark = b.messages().size();
  click_in_view(b, input, ".streaming-cover-toggle");
  // Only the cover goes; streaming mode must stay on. The cover's default is true here, so a
  // missing key is not taken for an uncovered page.
  ASSERT_TRUE(settings_hold(b, mark, [](const base::json& s) {
    return s.value("streaming_mode", false) && !s.value("streaming_cover", true);
  }));
  EXPECT_TRUE(eventually([&] { return b.eval("document.getElementById('streamingCover').hidden") == "true"; }));
  EXPECT_TRUE(eventually([&] { return b.eval("document.querySelector('.streaming-cover-toggle').textContent") == "\"Cover page now\""; }));

  // Off by the switch, on again by the keys (with the cover).
  mark = b.messages().size();
  click_in_view(b, input, "#streaming-mode");
  ASSERT_TRUE(settings_hold(b, mark, [](const base::json& s) { return !s.value("streaming_mode", true); }));
  EXPECT_TRUE(eventually([&] { return b.eval("document.documentElement.dataset.streaming || 'off'") == "\"off\""; }));
  mark = b.messages().size();
  input.run({"key", "ctrl+shift+s"});
  // The cover was removed before streaming was switched off, yet turning streaming on by the keys
  // brings it back: cover goes from false to true along with the mode.
  ASSERT_TRUE(settings_hold(b, mark, [](const base::json& s) {
    return s.value("streaming_mode", false) && s.value("streaming_cover", false);
  })) << b.process().err_so_far();
  EXPECT_EQ(b.eval("document.getElementById('app').classList.contains('collapsed')"), "false") << "the key did not hide the sidebar";
  // The switch in the open settings must follow a change that was made by the keys.
  EXPECT_TRUE(eventually([&] { return b.eval("document.getElementById('streaming-mode').checked") == "true"; }));
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

TEST(StreamingScreen, TheAiLabelFilterAndItsChannelsFromTheSettings) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  take_focus(b, input, display.name());
  auto button = input.wait_centre(b, "document.getElementById('settings')");
  ASSERT_TRUE(button);
  ASSERT_TRUE(input.click(button->first, button->second));
  ASSERT_TRUE(eventually([&] { return b.eval("Quorvel.panels.current()") == "\"settings\""; }));

  std::size_t mark = b.messages().size();
  click_in_view(b, input, "input[data-key=youtube_ai_labels]");
  ASSERT_TRUE(settings_hold(b, mark, [](const base::json& s) { return s.value("youtube_ai_labels", false); }))
      << b.process().err_so_far();
  // The keyboard reaches the next switch and turns it on with Space.
  mark = b.messages().size();
  // Script only places the focus; the Space press is real input. The trailing `1` gives the
  // evaluation a plain value, as `focus()` returns nothing.
  b.eval("document.querySelector('input[data-key=quiet_youtube]').focus(); 1");
  // Space acts on whichever element has the focus, so the key waits until the switch holds it.
  ASSERT_TRUE(eventually([&] { return b.eval("document.activeElement?.dataset.key") == "\"quiet_youtube\""; }));
  input.run({"key", "space"});
  ASSERT_TRUE(settings_hold(b, mark, [](const base::json& s) { return s.value("quiet_youtube", false); }));

  // Allowed channels are listed and taken back one by one.
  mark = b.messages().size();
  b.send(R"({"cmd":"settings","youtube_ai_allowed_channels":["@maker","@other"]})");
  ASSERT_TRUE(settings_hold(b, mark, [](const base::json& s) { return s["youtube_ai_allowed_channels"].size() == 2; }));
  // The rows must be drawn before one of their buttons can be clicked.
  ASSERT_TRUE(eventually([&] { return b.eval("document.querySelectorAll('.channel-list li').length") == "2"; }));
  mark = b.messages().size();
  // The row is picked by its channel, not its position. Removing `@maker` from the two must leave
  // exactly `["@other"]` stored, and the drawn list goes from 2 rows to 1.
  click_in_view(b, input, ".channel-list li[data-channel='@maker'] button");
  ASSERT_TRUE(settings_hold(b, mark, [](const base::json& s) {
    return s["youtube_ai_allowed_channels"] == base::json::array({"@other"});
  })) << b.process().err_so_far();
  EXPECT_TRUE(eventually([&] { return b.eval("document.querySelectorAll('.channel-list li').length") == "1"; }));
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
