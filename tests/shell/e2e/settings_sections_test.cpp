// Two settings sections in the real browser, changed by keys and clicks on a private display and read back
// after a restart: where the sidebar sits (left, right or a window of its own), and the assistant
// providers' keys, of which the chrome learns only whether one is kept.
#include "app/secrets.h"
#include "shell/e2e/screen_support.h"

namespace quorvel::shell::test {
namespace {

// Opens the settings panel with a click on its button and brings `selector` into view.
void open_settings_at(Browser& b, Input& input, const std::string& selector) {
  auto button = input.wait_centre(b, "document.getElementById('settings')");
  ASSERT_TRUE(button);
  std::size_t mark = b.messages().size();
  ASSERT_TRUE(input.click(button->first, button->second));
  ASSERT_TRUE(eventually([&] { return b.eval("Quorvel.panels.current()") == "\"settings\""; }));
  // The panel fills its connection log and model list when their answers come, which moves what is below
  // them: the setting is brought into view once both have come.
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) { return is_type(m, "net.log"); }));
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return is_type(m, "local.models"); }));
  ASSERT_EQ(b.eval("(() => { const e = document.querySelector(" + base::json(selector).dump() +
                   "); if (!e) return false; e.scrollIntoView({block: 'center'}); return true; })()"),
            "true");
}

std::string selected_text(Browser& b) {
  return b.eval("document.querySelector('#panel-settings select[data-key=\"sidebar_dock\"]').selectedOptions[0]?.textContent");
}

// Whether the main window's chrome is laid out without its sidebar, which lives in a window of its own.
bool sidebar_in_its_window(const base::json& m) { return is_type(m, "layout") && m.value("role", "") == "frame"; }

TEST(SettingsSections, TheSidebarPositionIsChosenByKeyAndKeptAcrossARestart) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  const std::string select = "#panel-settings select[data-key=\"sidebar_dock\"]";
  {
    Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    Input input(display.name());
    take_focus(b, input, display.name());
    open_settings_at(b, input, select);
    EXPECT_EQ(selected_text(b), "\"Right of the page\"") << "the sidebar starts on the right";
    // A click gives the list the focus (and opens it); Escape closes it, the arrows choose.
    // Clicked where the list stands still under the pointer: the panel's other sections fill in as their
    // answers come and move it.
    const int windows = input.visible_windows();
    // On a busy machine a click now and then opens nothing; a person clicks again, and so does the walk,
    // until the menu is up.
    bool opened = false;
    for (auto end = std::chrono::steady_clock::now() + kPatience; !opened && std::chrono::steady_clock::now() < end;) {
      click_in_view(b, input, select);
      opened = eventually([&] { return input.visible_windows() > windows; }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(opened) << "the list opens its menu";
    input.run({"key", "Escape"});
    ASSERT_TRUE(eventually([&] { return input.visible_windows() <= windows; }));
    ASSERT_TRUE(eventually([&] { return b.eval("document.activeElement?.dataset?.key") == "\"sidebar_dock\""; }));
    input.run({"key", "Up"});
    ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
      return is_type(m, "settings") && m["settings"].value("sidebar_dock", "") == "left";
    })) << b.process().err_so_far();
    // Drawn on the left: the read pane ends where the page area begins.
    EXPECT_TRUE(eventually([&] {
      return b.eval("document.getElementById('sidebar').getBoundingClientRect().right <= "
                    "document.getElementById('viewport').getBoundingClientRect().left + 1") == "true";
    })) << "the sidebar is drawn left of the page";
    input.run({"key", "Down"});
    input.run({"key", "Down"});
    ASSERT_TRUE(b.wait_for_message(sidebar_in_its_window)) << b.process().err_so_far();
    EXPECT_TRUE(eventually([&] { return b.eval("document.documentElement.dataset.role") == "\"frame\""; }));
    b.process().signal(SIGTERM);
    ASSERT_TRUE(b.process().wait().exited(0));
  }
  // The choice is the browser's own: after a restart the sidebar opens in its window again, and the
  // section shows it.
  Browser again(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(again.wait_ready()) << again.process().err_so_far();
  EXPECT_TRUE(again.wait_for_message(sidebar_in_its_window, kPatience)) << again.process().err_so_far();
  again.eval("Quorvel.panels.open('settings'); 1");
  EXPECT_EQ(selected_text(again), "\"In its own window\"");
  again.process().signal(SIGTERM);
  EXPECT_TRUE(again.process().wait().exited(0));
}

// The Secret Service of the test session, as the browser reaches it.
platform::KeychainAccess& keyring() { return *app::process_keychain(); }

std::string key_state(Browser& b, const std::string& provider) {
  return b.eval("document.querySelector('#panel-settings [data-provider=\"" + provider + "\"] .key-state')?.dataset.state");
}

TEST(SettingsSections, AProviderKeyIsShownOnlyAsSetAndABlankEntryRemovesIt) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  // A key an earlier version left in the keyring.
  const std::string kept = "sk-ant-kept-0123456789abcdef";
  ASSERT_TRUE(keyring().set(app::kSecretService, "anthropic", kept));
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  const std::string typed = "sk-ant-typed-9876543210fedcba";
  {
    Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    Input input(display.name());
    take_focus(b, input, display.name());
    open_settings_at(b, input, "#providerKey-anthropic");
    ASSERT_TRUE(eventually([&] { return key_state(b, "anthropic") == "\"set\""; })) << key_state(b, "anthropic");
    EXPECT_EQ(key_state(b, "openai"), "\"not_set\"");

    // A new key is typed and sent with Enter: refused (no key is taken), and gone from the field at once.
    auto field = input.centre(b, "document.getElementById('providerKey-anthropic')");
    ASSERT_TRUE(field);
    ASSERT_TRUE(input.click(field->first, field->second));
    ASSERT_TRUE(eventually([&] { return b.eval("document.activeElement?.id") == "\"providerKey-anthropic\""; }));
    input.run({"type", "--delay", "20", typed});
    input.run({"key", "Return"});
    ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return is_type(m, "keys") && m.contains("error"); }))
        << b.process().err_so_far();
    ASSERT_TRUE(eventually([&] {
      return b.eval("document.querySelector('[data-provider=\"anthropic\"] .set-error').hidden") == "false";
    }));
    EXPECT_EQ(b.eval("document.getElementById('providerKey-anthropic').value"), "\"\"");
    EXPECT_EQ(key_state(b, "anthropic"), "\"set\"");

    // The blank field sent with a click on Save removes the kept key.
    auto save = input.centre(b, "document.querySelector('[data-provider=\"anthropic\"] button')");
    ASSERT_TRUE(save);
    ASSERT_TRUE(input.click(save->first, save->second));
    ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
      return is_type(m, "keys") && m.contains("stored") && m["stored"].value("anthropic", "") == "not_set";
    })) << b.process().err_so_far();
    EXPECT_TRUE(eventually([&] { return key_state(b, "anthropic") == "\"not_set\""; }));

    // Neither key ever reached the chrome: not its page, not one message sent to it.
    std::string dom = b.eval("document.documentElement.outerHTML");
    for (const auto& secret : {kept, typed}) {
      EXPECT_EQ(dom.find(secret), std::string::npos);
      for (const auto& m : b.messages()) EXPECT_EQ(m.dump().find(secret), std::string::npos) << m.dump().substr(0, 200);
      EXPECT_EQ(b.process().err_so_far().find(secret), std::string::npos);
    }
    b.process().signal(SIGTERM);
    ASSERT_TRUE(b.process().wait().exited(0));
  }
  auto stored = keyring().get(app::kSecretService, "anthropic");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->has_value()) << "the removal reached the keyring";
  Browser again(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(again.wait_ready()) << again.process().err_so_far();
  again.eval("Quorvel.panels.open('settings'); 1");
  EXPECT_TRUE(eventually([&] { return key_state(again, "anthropic") == "\"not_set\""; })) << "still removed after a restart";
  again.process().signal(SIGTERM);
  EXPECT_TRUE(again.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
