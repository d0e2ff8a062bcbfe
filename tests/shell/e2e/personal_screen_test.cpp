// The personal sections of the settings in the real browser, used by keys and clicks on a private display:
// a theme chosen on the grid (and by arrow key) recolours the frame, a setup saved under a typed name is
// applied back, a workspace is saved from the open tabs, and a setup is removed after its confirmation.
#include <fstream>
#include <sstream>

#include "shell/e2e/screen_support.h"

namespace quorvel::shell::test {
namespace {

namespace fs = std::filesystem;

std::string theme_of(Browser& b) { return b.eval("document.documentElement.dataset.theme || 'none'"); }

std::string personal_file(const fs::path& data) {
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    if (e.path().filename() != "personal.json") continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  return "";
}

// The last personal message, for a failure's report.
std::string last_personal(Browser& b) {
  std::string out;
  for (const auto& m : b.messages())
    if (m.is_object() && m.value("type", "").starts_with("personal")) out = m.dump();
  return out;
}

TEST(PersonalScreen, ThemeSetupsAndWorkspacesByMouseAndKeyboard) {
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
  EXPECT_EQ(theme_of(b), "\"none\"");

  std::size_t mark = b.messages().size();
  // A setup saved under a typed name with Return.
  click_in_view(b, input, "[data-section=setups] .personal-name");
  ASSERT_TRUE(eventually([&] { return b.eval("document.activeElement?.classList.contains('personal-name')") == "true"; }));
  input.run({"type", "--delay", "20", "  Plain  "});
  input.run({"key", "Return"});
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "personal") && m["presets"].size() == 1 && m["presets"][0]["name"] == "Plain";
  })) << b.process().err_so_far();
  EXPECT_NE(personal_file(data.path()).find(R"({"presets":[{"name":"Plain","setup":{"quiet_youtube":false)"),
            std::string::npos);

  // A theme chosen by a click on its card, the next one by the arrow key.
  mark = b.messages().size();
  click_in_view(b, input, "label[for=theme-choice-moss]");
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"].value("theme", "") == "moss";
  })) << b.process().err_so_far();
  EXPECT_TRUE(eventually([&] { return theme_of(b) == "\"moss\""; }));
  EXPECT_EQ(b.eval("getComputedStyle(document.documentElement).getPropertyValue('--bg').trim().toLowerCase()"), "\"#dde3d7\"");
  // The frame shows it: the moss frame colour fills much of the window's top strip (the menu bar above the
  // toolbar is as tall as its font makes it, so the strip reaches well below it).
  const fs::path shot_file = data.path() / "moss.ppm";
  auto moss_strip = [](const Shot& shot) { return count_colour(shot, 0, 0, 1400, 100, {0xDD, 0xE3, 0xD7}, 4); };
  Shot shot = display.capture_when(shot_file, [&](const Shot& sh) { return moss_strip(sh) > 1400 * 40 / 4; });
  EXPECT_GT(moss_strip(shot), 1400 * 40 / 4);
  if (const char* keep = std::getenv("QUORVEL_KEEP_SHOTS")) fs::copy_file(shot_file, fs::path(keep) / "personal-moss.ppm", fs::copy_options::overwrite_existing);
  ASSERT_TRUE(eventually([&] { return b.eval("document.activeElement?.id") == "\"theme-choice-moss\""; }));
  mark = b.messages().size();
  input.run({"key", "Right"});
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"].value("theme", "") == "sakura";
  })) << b.process().err_so_far();
  EXPECT_TRUE(eventually([&] { return theme_of(b) == "\"sakura\""; }));

  // Applying the saved setup brings its theme back.
  mark = b.messages().size();
  click_in_view(b, input, "[data-section=setups] li[data-name=Plain] button");
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"].value("theme", "") == "system";
  })) << b.process().err_so_far();
  EXPECT_TRUE(eventually([&] { return theme_of(b) == "\"none\""; }));

  // A workspace from the open tabs (only the start page: no address to keep).
  mark = b.messages().size();
  click_in_view(b, input, "[data-section=workspaces] .personal-name");
  ASSERT_TRUE(eventually([&] {
    return b.eval("document.activeElement?.closest('[data-section=workspaces]') !== null") == "true";
  })) << b.eval("document.activeElement?.outerHTML");
  input.run({"type", "--delay", "20", "Research"});
  ASSERT_TRUE(eventually([&] {
    return b.eval("document.querySelector('[data-section=workspaces] .personal-name').value") == "\"Research\"";
  })) << b.eval("document.querySelector('[data-section=workspaces] .personal-name').value");
  click_in_view(b, input, "[data-section=workspaces] .personal-form button");
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "personal") && m["workspaces"].size() == 1 && m["workspaces"][0]["name"] == "Research" &&
           m["workspaces"][0]["urls"].empty();
  })) << last_personal(b);
  EXPECT_TRUE(eventually([&] {
    return b.eval("document.querySelector('[data-section=workspaces] .personal-item-note')?.textContent") ==
           "\"0 pages \u00b7 No project folder\"";
  }));

  // Saving a name that differs only in ASCII case replaces the setup in its place.
  mark = b.messages().size();
  click_in_view(b, input, "[data-section=setups] .personal-name");
  input.run({"type", "--delay", "20", "plain"});
  input.run({"key", "Return"});
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "personal") && m["presets"].size() == 1 && m["presets"][0]["name"] == "plain";
  })) << "an ASCII-case match replaces the setup in place";

  // Remove asks first; the confirmation's button removes it.
  mark = b.messages().size();
  click_in_view(b, input, "[data-section=setups] li[data-name=plain] button:last-child");
  ASSERT_TRUE(eventually([&] { return b.eval("!!document.querySelector('.modal [data-kind=danger]')") == "true"; }));
  click_in_view(b, input, ".modal [data-kind=danger]");
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) { return is_type(m, "personal") && m["presets"].empty(); }))
      << b.process().err_so_far();
  EXPECT_TRUE(eventually([&] {
    return b.eval("document.querySelectorAll('[data-section=setups] li').length") == "0";
  }));
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// A package file chosen in GTK's own chooser from "Install a plugin…" is offered, installed only through its
// confirmation, and removed through another; the list under "Plugins" follows the settings.
TEST(PersonalScreen, APluginIsInstalledAndRemovedThroughItsConfirmations) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  take_focus(b, input, display.name());
  b.eval("Quorvel.panels.open('settings'); 1");
  EXPECT_TRUE(eventually([&] {
    return b.eval("document.querySelector('[data-section=plugins] .fine')?.hidden") == "false";
  }));
  // The package file, picked in the chooser by its path: the chrome asks before installing.
  const base::json package = {{"schema", 1}, {"id", "twitch-streaming"}, {"name", "Stream guard"}, {"version", "1.2"},
                              {"description", "Hides private details while you stream."}, {"streaming_privacy", true},
                              {"local_chat", false}, {"coding_sessions", false}, {"actions", base::json::array()}};
  const auto file = data.path() / "stream-guard.quorvel-plugin";
  std::ofstream(file) << package.dump();
  std::size_t mark = b.messages().size();
  click_in_view(b, input, "[data-section=plugins] .plugin-install");
  std::string chooser;
  ASSERT_TRUE(eventually([&] {
    chooser = input.out({"search", "--onlyvisible", "--name", "Install browser plugin"});
    return !chooser.empty();
  })) << b.process().err_so_far();
  input.run({"windowfocus", "--sync", chooser.substr(0, chooser.find('\n'))});
  input.run({"key", "--clearmodifiers", "ctrl+l"});
  input.run({"type", "--delay", "60", file.string()});
  input.run({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "plugins.preview") && m["package"].value("name", "") == "Stream guard";
  })) << b.process().err_so_far();
  // The chooser has gone: the X input focus goes back to the browser's window.
  const std::string window = input.out({"search", "--onlyvisible", "--pid", std::to_string(b.process().pid())});
  input.run({"windowfocus", "--sync", window.substr(0, window.find('\n'))});
  ASSERT_TRUE(eventually([&] { return b.eval("document.querySelector('.modal h2')?.textContent") == "\"Install Stream guard?\""; }));
  mark = b.messages().size();
  click_in_view(b, input, ".modal [data-kind=primary]");
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"]["browser_plugin"].is_object() &&
           m["settings"].value("streaming_mode", true) == false;
  })) << b.process().err_so_far();
  ASSERT_TRUE(eventually([&] {
    return b.eval("document.querySelector('[data-section=plugins] li[data-slot=browser_plugin] .personal-item-name')?.textContent") ==
           "\"Stream guard (version 1.2)\"";
  }));
  // Pages stay visible with the package installed and streaming off.
  EXPECT_EQ(b.eval("document.documentElement.dataset.theme || 'none'"), "\"none\"");

  click_in_view(b, input, "[data-section=plugins] li[data-slot=browser_plugin] button");
  ASSERT_TRUE(eventually([&] { return b.eval("!!document.querySelector('.modal [data-kind=danger]')") == "true"; }));
  mark = b.messages().size();
  // The keyboard reaches the confirming button from the dialog's start.
  for (int i = 0; i < 4 && b.eval("document.activeElement?.dataset.kind") != "\"danger\""; ++i) {
    const std::string before = b.eval("document.activeElement?.outerHTML");
    input.run({"key", "Tab"});
    eventually([&] { return b.eval("document.activeElement?.outerHTML") != before; });
  }
  ASSERT_EQ(b.eval("document.activeElement?.dataset.kind"), "\"danger\"") << b.eval("document.activeElement?.outerHTML");
  input.run({"key", "Return"});
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"]["browser_plugin"].is_null();
  })) << b.process().err_so_far();
  EXPECT_TRUE(eventually([&] { return b.eval("document.querySelectorAll('[data-section=plugins] li').length") == "0"; }));
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
