// The coding-session pane in the real browser on a private display: opened from the settings by a click,
// the real coding CLI's saved history connected and listed, then the Claude face: a link typed and opened,
// the native page drawn at the pane's frame, a link in it opened as a new tab by a click, the page hidden
// under an overlay and under the streaming cover, and the pane closed by its button.
#include "shell/e2e/screen_support.h"

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

std::string package_json(std::string_view id, bool privacy, bool sessions) {
  base::json p = {{"schema", 1}, {"id", id}, {"name", "Plugin"}, {"version", "1"}, {"description", ""},
                  {"streaming_privacy", privacy}, {"local_chat", false}, {"coding_sessions", sessions},
                  {"actions", base::json::array()}};
  return p.dump();
}

// The pane page's colour, and where its link lies inside the page.
constexpr std::array<int, 3> kPageBlue = {0x20, 0x40, 0xd0};
constexpr std::string_view kPaneHtml =
    "<!doctype html><html><body style='margin:0;background:#2040d0;height:100vh'>"
    "<a id='out' href='http://127.0.0.1:45999/elsewhere' style='position:absolute;left:0;top:0;width:120px;height:40px;"
    "background:#ffd000;display:block'>out</a></body></html>";

TEST(SessionPaneScreen, CodexHistoryThenTheClaudePageAtItsFrame) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  fs::path codex = fs::path(QUORVEL_SOURCE_DIR) / "node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex";
  ASSERT_TRUE(fs::exists(codex)) << codex;
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  fs::create_directories(data.path() / "home");
  fs::create_directories(data.path() / "codex-home");
  fs::create_directories(data.path() / "bin");
  fs::create_symlink(codex, data.path() / "bin" / "codex");
  fs::path html = data.path() / "pane.html";
  std::ofstream(html) << kPaneHtml;
  const char* path = std::getenv("PATH");
  Browser b(data.path(), {},
            {{"DISPLAY", display.name()}, {"HOME", (data.path() / "home").string()},
             {"PATH", (data.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
             {"CODEX_HOME", (data.path() / "codex-home").string()}, {"QUORVEL_TEST_PANE_HTML", html.string()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  take_focus(b, input, display.name());

  // Without the plugin the pane's commands are refused with the marketplace message.
  std::size_t before = b.messages().size();
  b.eval("Quorvel.post({cmd: 'session.show_page'}), 1");
  auto refused = b.find_message_after(before, [](const base::json& m) { return is_type(m, "session.error"); }, kPatience);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["message"], "Install Coding session from the browser plugin marketplace first.");
  before = b.messages().size();
  b.eval("Quorvel.post({cmd: 'plugins.install', package: " + package_json("coding-session", false, true) + "}), 1");
  ASSERT_TRUE(b.wait_for_message_after(before, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"]["coding_session_plugin"].is_object();
  }));

  auto settings = input.wait_centre(b, "document.getElementById('settings')");
  ASSERT_TRUE(settings);
  before = b.messages().size();
  ASSERT_TRUE(input.click(settings->first, settings->second));
  ASSERT_TRUE(eventually([&] { return b.eval("Quorvel.panels.current()") == "\"settings\""; }));
  // The connection log and the model list fill the panel when their answers come, moving what is below.
  ASSERT_TRUE(b.wait_for_message_after(before, [](const base::json& m) { return is_type(m, "net.log"); }));
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return is_type(m, "local.models"); }));
  click_in_view(b, input, "#sessionOpen");
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('sessionPane').hidden") == "false"; }));
  ASSERT_TRUE(eventually([&] { return b.eval("document.activeElement.id") == "\"sessionMode\""; }));

  // Saved history, chosen by keys on the focused list, connected by a click.
  input.run({"key", "--delay", "100", "Down"});
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('sessionMode').value") == "\"history\""; }))
      << b.eval("document.getElementById('sessionMode').value");
  before = b.messages().size();
  auto connect = input.centre(b, "document.getElementById('sessionConnect')");
  ASSERT_TRUE(connect);
  ASSERT_TRUE(click_taken(b, input, connect->first, connect->second, 1));
  auto connected = b.find_message_after(before, [](const base::json& m) { return is_type(m, "session.connected"); }, kPatience);
  ASSERT_TRUE(connected) << b.process().err_so_far();
  EXPECT_EQ((*connected)["mode"], "history");
  ASSERT_TRUE(b.wait_for_message_after(before, [](const base::json& m) {
    return is_type(m, "session.rpc") && m["message"].value("id", "").starts_with("pane-") && m["message"].contains("result");
  }));
  ASSERT_TRUE(eventually([&] {
    return b.eval("document.getElementById('sessionThreads').textContent") == "\"No saved sessions yet.\"";
  }));

  // The Claude face: a refused link first, then a Remote Control link typed and opened with Enter.
  auto claude = input.centre(b, "document.getElementById('sessionClaudeTab')");
  ASSERT_TRUE(claude);
  ASSERT_TRUE(click_taken(b, input, claude->first, claude->second, 1));
  auto link = input.wait_centre(b, "document.getElementById('sessionLink')");
  ASSERT_TRUE(link);
  ASSERT_TRUE(click_taken(b, input, link->first, link->second, 1));
  before = b.messages().size();
  input.run({"type", "--delay", "20", "https://example.com/code"});
  input.run({"key", "Return"});
  ASSERT_TRUE(eventually([&] {
    return b.eval("document.getElementById('sessionClaudeStatus').textContent") ==
           "\"Paste a Claude Remote Control link beginning with https://claude.ai/code.\"";
  }));
  input.run({"key", "ctrl+a"});
  input.run({"type", "--delay", "20", "https://claude.ai/code/test"});
  before = b.messages().size();
  input.run({"key", "Return"});
  ASSERT_TRUE(b.wait_for_message_after(before, [](const base::json& m) { return is_type(m, "session.claude_opened"); }));
  ASSERT_TRUE(b.process().wait_for_output("pane-load: https://claude.ai/code/test\n", kPatience));

  // The page covers the pane's frame on screen.
  auto rect = b.eval_json("(() => { const r = document.getElementById('sessionFrame').getBoundingClientRect();"
                          " return JSON.stringify([r.left, r.top, r.right, r.bottom]); })()");
  ASSERT_TRUE(rect.is_array()) << rect.dump();
  int x0 = static_cast<int>(rect[0].get<double>()) + input.dx(), y0 = static_cast<int>(rect[1].get<double>()) + input.dy();
  int x1 = static_cast<int>(rect[2].get<double>()) + input.dx(), y1 = static_cast<int>(rect[3].get<double>()) + input.dy();
  long area = static_cast<long>(x1 - x0) * (y1 - y0);
  ASSERT_GT(area, 20000);
  auto blue_share = [&](const Shot& s) { return count_colour(s, x0, y0, x1, y1, kPageBlue, 30); };
  Shot shown = display.capture_when(data.path() / "pane.ppm", [&](const Shot& s) { return blue_share(s) > area * 8 / 10; });
  EXPECT_GT(blue_share(shown), area * 8 / 10);
  // Nothing of it outside the frame: the spot just left of the frame is the chrome's.
  EXPECT_LT(count_colour(shown, x0 - 40, y0, x0 - 2, y1, kPageBlue, 30), area / 100);
  if (const char* keep = std::getenv("QUORVEL_KEEP_SHOTS"))
    fs::copy_file(data.path() / "pane.ppm", fs::path(keep) / "session-pane.ppm", fs::copy_options::overwrite_existing);

  // A click on the page's link to another site opens it in a new tab; the pane keeps its page.
  before = b.messages().size();
  ASSERT_TRUE(input.click(x0 + 60, y0 + 20));
  ASSERT_TRUE(b.wait_for_message_after(before, [](const base::json& m) {
    return m.dump().find("http://127.0.0.1:45999/elsewhere") != std::string::npos;
  })) << b.process().err_so_far();
  Shot after_link = display.capture_when(data.path() / "pane-link.ppm", [&](const Shot& s) { return blue_share(s) > area * 8 / 10; });
  EXPECT_GT(blue_share(after_link), area * 8 / 10);

  // An overlay over the page area hides the page; its end shows it again.
  b.eval("Quorvel.popover.hold(true), 1");
  Shot covered = display.capture_when(data.path() / "pane-overlay.ppm", [&](const Shot& s) { return blue_share(s) < area / 10; });
  EXPECT_LT(blue_share(covered), area / 10);
  b.eval("Quorvel.popover.hold(false), 1");
  Shot back = display.capture_when(data.path() / "pane-back.ppm", [&](const Shot& s) { return blue_share(s) > area * 8 / 10; });
  EXPECT_GT(blue_share(back), area * 8 / 10);

  // The streaming cover hides it too.
  before = b.messages().size();
  b.eval("Quorvel.post({cmd: 'plugins.install', package: " + package_json("twitch-streaming", true, false) + "}), 1");
  ASSERT_TRUE(b.wait_for_message_after(before, [](const base::json& m) {
    return is_type(m, "settings") && m["settings"]["browser_plugin"].is_object();
  }));
  b.eval("Quorvel.post({cmd: 'settings', streaming_mode: true}), 1");
  Shot streaming = display.capture_when(data.path() / "pane-streaming.ppm", [&](const Shot& s) { return blue_share(s) < area / 10; });
  EXPECT_LT(blue_share(streaming), area / 10);
  b.eval("Quorvel.post({cmd: 'settings', streaming_mode: false}), 1");
  Shot unstreamed = display.capture_when(data.path() / "pane-unstreamed.ppm", [&](const Shot& s) { return blue_share(s) > area * 8 / 10; });
  EXPECT_GT(blue_share(unstreamed), area * 8 / 10);

  // The pane's button closes it, and the page goes with it.
  auto close = input.centre(b, "document.getElementById('sessionClose')");
  ASSERT_TRUE(close);
  ASSERT_TRUE(click_taken(b, input, close->first, close->second, 1));
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('sessionPane').hidden") == "true"; }));
  Shot closed = display.capture_when(data.path() / "pane-closed.ppm", [&](const Shot& s) { return blue_share(s) < area / 10; });
  EXPECT_LT(blue_share(closed), area / 10);
  for (const auto& m : b.messages())
    if (is_type(m, "session.error") && m["message"] != "Install Coding session from the browser plugin marketplace first." &&
        m["message"] != "Paste a Claude Remote Control link beginning with https://claude.ai/code.")
      ADD_FAILURE() << m.dump();

  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
