// The Connect an assistant section of the settings in the real browser on a private display: an assistant
// app chosen and installed by keys, the plugin exported through the native folder picker, the MCP
// configuration and a connection prompt copied by clicks, and the files written read back from the
// temporary home folder.
#include "shell/e2e/screen_support.h"

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string active_id(Browser& b) { return b.eval("document.activeElement?.id"); }

TEST(IntegrationsScreen, AnAppIsInstalledByKeysThePluginExportedAndThePromptCopied) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  fs::path home = data.path() / "home";
  fs::create_directories(home);
  Browser b(data.path(), {},
            {{"DISPLAY", display.name()}, {"HOME", home.string()}, {"XDG_CONFIG_HOME", (home / ".config").string()},
             {"CODEX_HOME", (home / "codex").string()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display.name();
  auto windows = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(b.process().pid())}, o);
  std::string xid = windows.out.substr(0, windows.out.find('\n'));
  ASSERT_FALSE(xid.empty()) << windows.err;
  qt::run_process("/usr/bin/xdotool", {"windowfocus", "--sync", xid}, o);
  ASSERT_TRUE(input.locate(b, 100, 700));

  // The settings open by a click; the section asks for what it shows.
  auto button = input.wait_centre(b, "document.getElementById('settings')");
  ASSERT_TRUE(button);
  ASSERT_TRUE(input.click(button->first, button->second));
  ASSERT_TRUE(eventually([&] { return b.eval("Quorvel.panels.current()") == "\"settings\""; }));
  ASSERT_EQ(b.eval("(() => { const e = document.getElementById('integrationsClient'); if (!e) return false; "
                   "e.scrollIntoView({block: 'center'}); return true; })()"),
            "true");
  ASSERT_TRUE(eventually([&] {
    return b.eval("document.getElementById('integrationsConfig').textContent.includes('\"mcpServers\"')") == "true";
  })) << b.process().err_so_far();
  auto config = b.eval_json("JSON.stringify(JSON.parse(document.getElementById('integrationsConfig').textContent))");
  EXPECT_EQ(config["mcpServers"]["quorvel"]["args"], base::json::parse(R"(["mcp"])"));
  EXPECT_EQ(config["mcpServers"]["quorvel"]["type"], "stdio");

  // Codex, two places down the list, chosen with the arrows; the skills left out with Space; Install by Enter.
  // The list is reached by keys from the configuration below it: a click on the list itself opens its menu
  // a moment later, and keys pressed before the menu is up go to the list.
  auto config_text = input.centre(b, "document.getElementById('integrationsConfig')");
  ASSERT_TRUE(config_text);
  ASSERT_TRUE(input.click(config_text->first, config_text->second));
  ASSERT_TRUE(eventually([&] { return active_id(b) == "\"integrationsConfig\""; }));
  ASSERT_TRUE(press_until_focus(b, [&] { input.run({"key", "shift+Tab"}); },
                                "document.activeElement?.id === 'integrationsClient'", 6));
  input.run({"key", "Down"});
  input.run({"key", "Down"});
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('integrationsClient').value") == "\"codex\""; }));
  input.run({"key", "Tab"});
  ASSERT_TRUE(eventually([&] { return active_id(b) == "\"integrationsSkills\""; }));
  input.run({"key", "space"});
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('integrationsSkills').checked") == "false"; }));
  ASSERT_TRUE(press_until_focus(b, [&] { input.run({"key", "Tab"}); }, "document.activeElement?.id === 'integrationsInstall'", 3));
  input.run({"key", "Return"});
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
    return is_type(m, "integrations.result") && m.value("client", "") == "codex" && m.contains("result");
  })) << b.process().err_so_far();
  ASSERT_TRUE(eventually([&] {
    return b.eval("document.getElementById('integrationsStatus').textContent").starts_with("\"Configuration saved.");
  }));
  std::string toml = slurp(home / "codex" / "config.toml");
  EXPECT_NE(toml.find("[mcp_servers.quorvel]\ncommand = \""), std::string::npos) << toml;
  EXPECT_NE(toml.find("args = [\"mcp\"]\n"), std::string::npos) << toml;
  EXPECT_FALSE(fs::exists(home / ".agents")) << "the skills were left out";

  // The same install once more writes nothing: no backup beside the file.
  std::size_t before = b.messages().size();
  input.run({"key", "Return"});
  ASSERT_TRUE(b.wait_for_message_after(before, [](const base::json& m) { return is_type(m, "integrations.result"); }));
  int entries = 0;
  for (const auto& e : fs::directory_iterator(home / "codex")) entries += e.path().filename() != "config.toml" ? 1 : 0;
  EXPECT_EQ(entries, 0);

  // An app that needs manual setup says so, in the section.
  // Reached by the keyboard: a click on the list opens its menu a moment later, and keys pressed before
  // it is up would go to the list instead.
  ASSERT_TRUE(press_until_focus(b, [&] { input.run({"key", "shift+Tab"}); },
                                "document.activeElement?.id === 'integrationsClient'", 3));
  input.run({"key", "End"});
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('integrationsClient').value") == "\"other\""; }));
  auto install = input.centre(b, "document.getElementById('integrationsInstall')");
  ASSERT_TRUE(install);
  ASSERT_TRUE(input.click(install->first, install->second));
  ASSERT_TRUE(eventually([&] {
    return b.eval("document.getElementById('integrationsStatus').classList.contains('set-error') && "
                  "document.getElementById('integrationsStatus').textContent") ==
           "\"This client needs manual setup. Copy the MCP configuration or export the plugin.\"";
  }));

  // Export by a click: the folder picker is answered by keys and the plugin folder lands in the chosen folder.
  fs::path chosen = data.path() / "exported";
  fs::create_directories(chosen);
  auto exporting = input.centre(b, "document.getElementById('integrationsExport')");
  ASSERT_TRUE(exporting);
  before = b.messages().size();
  ASSERT_TRUE(input.click(exporting->first, exporting->second));
  qt::ProcessOptions x;
  x.env["DISPLAY"] = display.name();
  auto picker_shown = [&] {
    auto found = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "Choose where to save the Quorvel plugin"}, x);
    return found.exited(0) && !found.out.empty();
  };
  ASSERT_TRUE(eventually(picker_shown)) << b.process().err_so_far();
  input.run({"key", "--delay", "100", "ctrl+l"});
  input.run({"type", "--delay", "20", chosen.string() + "/"});
  std::optional<base::json> exported;
  for (auto end = std::chrono::steady_clock::now() + kPatience; !exported && std::chrono::steady_clock::now() < end;) {
    if (picker_shown()) input.run({"key", "Return"});
    exported = b.find_message_after(before, [](const base::json& m) {
      return is_type(m, "integrations.result") && m.value("export", false);
    }, 2s);
  }
  ASSERT_TRUE(exported) << b.process().err_so_far();
  ASSERT_TRUE(exported->contains("result")) << exported->dump();
  EXPECT_EQ((*exported)["result"]["path"], (fs::canonical(chosen) / "quorvel-browser").string());
  EXPECT_TRUE(fs::exists(chosen / "quorvel-browser/plugins/quorvel/.mcp.json"));
  EXPECT_TRUE(fs::exists(chosen / "quorvel-browser/.claude-plugin/marketplace.json"));
  ASSERT_TRUE(eventually([&] {
    return b.eval("document.getElementById('integrationsStatus').textContent").starts_with("\"Plugin exported.");
  }));

  // The configuration is copied by a click on its button.
  auto copy = input.centre(b, "document.getElementById('integrationsCopyConfig')");
  ASSERT_TRUE(copy);
  before = b.messages().size();
  ASSERT_TRUE(input.click(copy->first, copy->second));
  ASSERT_TRUE(b.wait_for_message_after(before, [](const base::json& m) {
    return is_type(m, "integrations.copy") && m.contains("error") && m["error"].is_null();
  })) << b.process().err_so_far();
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('integrationsCopyStatus').textContent") == "\"Copied.\""; }));

  // On screen: the status line's text is painted where the page lays it out, in the panel's note colour
  // (light or dark theme), and the rows of the section are not covered.
  ASSERT_EQ(b.eval("document.getElementById('integrationsCopyStatus').scrollIntoView({block: 'center'}); 1"), "1");
  auto rect = b.eval_json("(() => { const r = document.getElementById('integrationsCopyStatus').getBoundingClientRect();"
                          " const c = getComputedStyle(document.getElementById('integrationsCopyStatus')).color"
                          ".match(/\\d+/g).map(Number); return JSON.stringify([r.left, r.top, r.right, r.bottom, c]); })()");
  ASSERT_TRUE(rect.is_array()) << rect.dump();
  int x0 = static_cast<int>(rect[0].get<double>()) + input.dx(), y0 = static_cast<int>(rect[1].get<double>()) + input.dy();
  int x1 = static_cast<int>(rect[2].get<double>()) + input.dx(), y1 = static_cast<int>(rect[3].get<double>()) + input.dy();
  std::array<int, 3> ink{rect[4][0].get<int>(), rect[4][1].get<int>(), rect[4][2].get<int>()};
  Shot shot = display.capture_when(data.path() / "integrations.ppm",
                                   [&](const Shot& s) { return count_colour(s, x0, y0, x1, y1, ink, 40) > 15; });
  EXPECT_GT(count_colour(shot, x0, y0, x1, y1, ink, 40), 15) << "the status text is not on the screen";
  if (const char* keep = std::getenv("QUORVEL_KEEP_SHOTS"))
    fs::copy_file(data.path() / "integrations.ppm", fs::path(keep) / "integrations.ppm", fs::copy_options::overwrite_existing);

  // The connection prompt for the window's tab, by a click: the control service starts for this window and
  // the prompt names the instance and the tab the section showed.
  auto connect = input.centre(b, "(() => { const e = document.getElementById('integrationsConnect'); "
                                 "e.scrollIntoView({block: 'center'}); return e; })()");
  ASSERT_TRUE(connect);
  ASSERT_EQ(b.eval("document.getElementById('integrationsConnect').disabled"), "false");
  before = b.messages().size();
  ASSERT_TRUE(input.click(connect->first, connect->second));
  auto reply = b.find_message_after(before, [](const base::json& m) { return is_type(m, "integrations.connect"); });
  ASSERT_TRUE(reply) << b.process().err_so_far();
  ASSERT_TRUE(reply->contains("result")) << reply->dump();
  const base::json& result = (*reply)["result"];
  EXPECT_EQ(result["instance_name"], "Personal");
  EXPECT_TRUE(result["prompt"].get<std::string>().starts_with("Selected browser instance (data): \"Personal\". Selected tab: " +
                                                             std::to_string(result["tab"].get<uint64_t>()) + ".\n"));
  ASSERT_TRUE(eventually([&] {
    return b.eval("(() => { const p = document.getElementById('integrationsPrompt'); return !p.hidden && "
                  "p.value.includes('browser_attach'); })()") == "true";
  }));

  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
