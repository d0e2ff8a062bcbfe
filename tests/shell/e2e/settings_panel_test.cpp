// The settings panel, the site menu and chrome shortcuts in the running browser: a change made in the panel
// comes back from the browser as stored, a "shortcut" command from the chrome is carried out like the key,
// and the opened panel and menu are checked on screenshots of a private display.
#include <filesystem>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

std::array<int, 4> rect_of(Browser& b, const std::string& selector) {
  auto r = b.eval_json("(() => { const r = document.querySelector(" + base::json(selector).dump() +
                       ").getBoundingClientRect(); return JSON.stringify([r.left, r.top, r.right, r.bottom]); })()");
  if (!r.is_array() || r.size() != 4) return {0, 0, 0, 0};
  return {r[0].get<int>(), r[1].get<int>(), r[2].get<int>(), r[3].get<int>()};
}

TEST(SettingsPanel, AChangeInThePanelIsStoredAndShownBack) {
  qt::TempDir data;
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  b.eval("Quorvel.panels.open('settings'); document.querySelector('#panel-settings input[data-key=\"history_enabled\"]').click(); 1");
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
    return m.value("type", "") == "settings" && m.contains("settings") && m["settings"].value("history_enabled", true) == false;
  })) << b.process().err_so_far();
  // A value the browser refuses is not kept: 7 is no sleep time.
  b.eval("Quorvel.setSettings({sleep_after_minutes: 7, restore_session: false}); 1");
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
    return m.value("type", "") == "settings" && m["settings"].value("restore_session", true) == false;
  }));
  EXPECT_EQ(b.eval("document.querySelector('#panel-settings input[data-key=\"history_enabled\"]').checked"), "false");
  EXPECT_EQ(b.eval("document.querySelector('#panel-settings input[data-key=\"restore_session\"]').checked"), "false");
  EXPECT_EQ(b.eval("document.querySelector('#panel-settings select[data-key=\"sleep_after_minutes\"]').selectedOptions[0].textContent"),
            "\"30 minutes\"");
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

TEST(SettingsPanel, AShortcutFromTheChromeRunsLikeItsKey) {
  qt::TempDir data;
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  b.send(R"({"cmd":"shortcut","action":"new_private_tab"})");
  EXPECT_TRUE(b.wait_for_message([](const base::json& m) {
    if (m.value("type", "") != "tabs" || !m.contains("tabs") || !m["tabs"].is_array()) return false;
    for (const auto& t : m["tabs"])
      if (t.value("private", false)) return true;
    return false;
  })) << b.process().err_so_far();
  b.send(R"({"cmd":"shortcut","action":"select_tab","index":"1"})");
  b.send(R"({"cmd":"shortcut","action":"shortcuts_sheet"})");
  EXPECT_TRUE(b.wait_for_message([](const base::json& m) {
    return m.value("type", "") == "panel.open" && m.value("panel", "") == "shortcuts";
  }));
  EXPECT_TRUE(b.process().wait_for_output("ignored shortcut: unknown action\n", 10s, true)) << b.process().err_so_far();
  EXPECT_EQ(b.eval("Quorvel.panels.current()"), "\"shortcuts\"");
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// Keys typed into the chrome through the X server of a display of its own (so no other test's window takes
// the focus): shortcuts reach the browser as "shortcut" commands and are carried out.
TEST(SettingsPanel, KeysTypedInTheChromeRunTheirShortcuts) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display.name();
  // Without a window manager nobody gives the window the X input focus: ask for it, then a click into the
  // address field gives the chrome the focus.
  auto windows = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(b.process().pid())}, o);
  std::string xid = windows.out.substr(0, windows.out.find('\n'));
  ASSERT_FALSE(xid.empty()) << windows.err;
  qt::run_process("/usr/bin/xdotool", {"windowfocus", "--sync", xid}, o);
  Input input(display.name());
  ASSERT_TRUE(input.locate(b, 100, 700));
  auto field = input.centre(b, "document.getElementById('address')");
  ASSERT_TRUE(field);
  ASSERT_TRUE(input.click(field->first, field->second));
  ASSERT_TRUE(eventually([&] { return b.eval("document.activeElement && document.activeElement.id") == "\"address\""; }));
  // Another shortcut goes the same way and comes back as the panel to open.
  qt::run_process("/usr/bin/xdotool", {"key", "ctrl+comma"}, o);
  EXPECT_TRUE(b.wait_for_message([](const base::json& m) {
    return m.value("type", "") == "panel.open" && m.value("panel", "") == "settings";
  })) << b.process().out_so_far();
  EXPECT_EQ(b.eval("Quorvel.panels.current()"), "\"settings\"");
  qt::run_process("/usr/bin/xdotool", {"key", "ctrl+shift+n"}, o);
  EXPECT_TRUE(b.process().wait_for_output("chrome-command: {\"cmd\":\"shortcut\",\"action\":\"new_private_tab\"}", kPatience))
      << b.process().out_so_far();
  EXPECT_TRUE(b.wait_for_message([](const base::json& m) {
    if (m.value("type", "") != "tabs" || !m.contains("tabs") || !m["tabs"].is_array()) return false;
    for (const auto& t : m["tabs"])
      if (t.value("private", false)) return true;
    return false;
  })) << b.process().err_so_far();
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// The opened settings panel draws its sections; the site menu opens over the page area, which the page
// view then leaves free.
TEST(SettingsPanel, OpenedPanelAndSiteMenuOnScreen) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  server.route("/red", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "<!doctype html><title>red</title><style>html,body{margin:0;height:100%;background:#ff0000}</style>",
                                  "text/html");
  });
  qt::TempDir data, shots;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  b.send(base::json{{"cmd", "navigate"}, {"url", server.url("/red")}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return m.value("type", "") == "loaded" && m.value("url", "") == server.url("/red");
  })) << b.process().err_so_far();
  const std::array<int, 3> kSurface{247, 242, 232}, kRed{255, 0, 0};

  b.eval("Quorvel.panels.open('settings'); 1");
  auto section = rect_of(b, "#panel-settings .set-section");
  ASSERT_GT(section[2] - section[0], 100);
  int area = (section[2] - section[0]) * (section[3] - section[1]);
  // The chrome starts below the menu bar (at most 40 points high): the box is searched that much lower too.
  auto surface = [&](const Shot& s) { return count_colour(s, section[0], section[1], section[2], section[3] + 40, kSurface, 3); };
  auto ink = [&](const Shot& s) { return count_colour(s, section[0], section[1], section[2], section[3] + 40, {29, 26, 34}, 60); };
  Shot panel = display.capture_when(shots.path() / "settings.ppm",
                                    [&](const Shot& s) { return surface(s) > area / 2 && ink(s) > 50; });
  ASSERT_GT(panel.width, 0);
  EXPECT_GT(surface(panel), area / 2) << "the first section is drawn on its surface";
  EXPECT_GT(ink(panel), 50) << "with its texts";

  b.eval("Quorvel.panels.close(); window.quorvel.receive({type: 'site', host: '127.0.0.1', private: false, rule: 'no_score'}); siteBtn.click(); 1");
  std::array<int, 4> menu{};
  ASSERT_TRUE(eventually([&] {
    menu = rect_of(b, "#siteMenu");
    return menu[2] - menu[0] > 100;
  })) << b.eval("siteMenu.hidden");
  int menu_area = (menu[2] - menu[0]) * (menu[3] - menu[1]);
  auto menu_drawn = [&](const Shot& s) {
    return count_colour(s, menu[0], menu[1], menu[2], menu[3] + 40, kSurface, 3) > menu_area / 2;
  };
  auto page_over_menu = [&](const Shot& s) { return count_colour(s, menu[0], menu[1], menu[2], menu[3], kRed, 12); };
  // The chrome may draw the menu a frame before the browser has hidden the page view under it (seen on two
  // busy cores): the menu must come to be drawn whole, clear of the page.
  Shot open = display.capture_when(shots.path() / "site.ppm",
                                   [&](const Shot& s) { return menu_drawn(s) && page_over_menu(s) == 0; });
  EXPECT_TRUE(menu_drawn(open)) << "the menu is drawn";
  EXPECT_EQ(page_over_menu(open), 0) << "the page view is not over the menu";
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
