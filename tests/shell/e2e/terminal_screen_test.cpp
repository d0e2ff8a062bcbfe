// The local terminal in the real browser on a private display: opened from the settings by a click, its
// folder chosen and the start confirmed in the native dialogs by keys, a command typed into the pane, a
// large paste written whole through the shell, and the pane closed by its button.
#include "shell/e2e/screen_support.h"

#include <sstream>
#include <vector>

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

// The text of the terminal's buffer as xterm.js holds it, one line per row.
std::string screen_text(Browser& b) {
  auto text = b.eval_json(
      "(() => { const t = Quorvel.terminal.term(); if (!t) return JSON.stringify(null); const buf = t.buffer.active; "
      "const rows = []; for (let i = 0; i < buf.length; i++) rows.push(buf.getLine(i).translateToString(true)); "
      "return JSON.stringify(rows.join('\\n')); })()");
  return text.is_string() ? text.get<std::string>() : std::string();
}

// The browser's visible windows on `display`, by X id.
std::vector<std::string> visible_windows(Browser& b, const qt::ProcessOptions& o) {
  auto found = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(b.process().pid())}, o);
  std::vector<std::string> ids;
  std::istringstream listed(found.out);
  for (std::string id; std::getline(listed, id);)
    if (!id.empty()) ids.push_back(id);
  return ids;
}

// Answers the start's confirmation with Enter (OK is its default) and waits for the terminal to start. The
// confirmation is a window of its own beside `main_window`; with no window manager nothing gives it the
// keyboard, so it is focused first: an Enter that reached the main window would press the button that
// asked for the terminal again instead.
std::optional<base::json> confirm_start(Browser& b, Input& input, const qt::ProcessOptions& o,
                                        const std::string& main_window, std::size_t mark) {
  std::optional<base::json> started;
  for (auto end = std::chrono::steady_clock::now() + kPatience; !started && std::chrono::steady_clock::now() < end;) {
    for (const std::string& id : visible_windows(b, o)) {
      if (id == main_window) continue;
      qt::run_process("/usr/bin/xdotool", {"windowfocus", "--sync", id}, o);
      input.run({"key", "Return"});
    }
    started = b.find_message_after(mark, [](const base::json& m) { return is_type(m, "terminal.started"); }, 2s);
  }
  return started;
}

TEST(TerminalScreen, ATerminalIsOpenedTypedIntoPastedIntoAndClosed) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  fs::path project = data.path() / "project";
  fs::create_directories(project);
  fs::create_directories(data.path() / "home");
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}, {"HOME", (data.path() / "home").string()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display.name();
  auto windows = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(b.process().pid())}, o);
  std::string xid = windows.out.substr(0, windows.out.find('\n'));
  ASSERT_FALSE(xid.empty()) << windows.err;
  qt::run_process("/usr/bin/xdotool", {"windowfocus", "--sync", xid}, o);
  ASSERT_TRUE(input.locate(b, 100, 700));

  auto settings = input.wait_centre(b, "document.getElementById('settings')");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(input.click(settings->first, settings->second));
  ASSERT_TRUE(eventually([&] { return b.eval("Quorvel.panels.current()") == "\"settings\""; }));
  click_in_view(b, input, "#terminalOpen");

  // The folder picker: its location typed, then chosen; the confirmation answered with Enter (OK).
  ASSERT_TRUE(eventually([&] {
    auto found = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "Choose a folder for the local terminal"}, o);
    return found.exited(0) && !found.out.empty();
  })) << b.process().err_so_far();
  input.run({"key", "--delay", "100", "ctrl+l"});
  input.run({"type", "--delay", "20", project.string() + "/"});
  input.run({"key", "Return"});
  std::size_t before_confirm = b.messages().size();
  for (int tries = 0; tries < 20; ++tries) {
    auto asked = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "Choose a folder for the local terminal"}, o);
    if (!asked.exited(0) || asked.out.empty()) break;
    input.run({"key", "Return"});
    std::this_thread::sleep_for(300ms);
  }
  std::optional<base::json> started = confirm_start(b, input, o, xid, before_confirm);
  ASSERT_TRUE(started) << b.process().err_so_far();
  EXPECT_EQ((*started)["folder"], fs::canonical(project).string());

  // Keys typed into the pane run a command, shown in xterm's buffer.
  ASSERT_TRUE(eventually([&] { return b.eval("document.activeElement?.closest('#terminalPane') !== null") == "true"; }));
  input.run({"type", "--delay", "20", "echo quorvel-$((6*7))"});
  input.run({"key", "Return"});
  ASSERT_TRUE(eventually([&] { return screen_text(b).find("quorvel-42") != std::string::npos; })) << screen_text(b);

  // On screen the pane covers the page area (the page's view steps aside for the chrome's overlay): its
  // dark screen fills most of the pane's rectangle.
  auto rect = b.eval_json("(() => { const r = document.getElementById('terminalScreen').getBoundingClientRect();"
                          " return JSON.stringify([r.left, r.top, r.right, r.bottom]); })()");
  ASSERT_TRUE(rect.is_array()) << rect.dump();
  int x0 = static_cast<int>(rect[0].get<double>()) + input.dx(), y0 = static_cast<int>(rect[1].get<double>()) + input.dy();
  int x1 = static_cast<int>(rect[2].get<double>()) + input.dx(), y1 = static_cast<int>(rect[3].get<double>()) + input.dy();
  long area = static_cast<long>(x1 - x0) * (y1 - y0);
  ASSERT_GT(area, 10000);
  Shot shot = display.capture_when(data.path() / "terminal.ppm", [&](const Shot& s) {
    return count_colour(s, x0, y0, x1, y1, {0x11, 0x10, 0x15}, 30) > area * 6 / 10;
  });
  EXPECT_GT(count_colour(shot, x0, y0, x1, y1, {0x11, 0x10, 0x15}, 30), area * 6 / 10);
  EXPECT_GT(count_colour(shot, x0, y0, x1, y1, {0xff, 0xff, 0xff}, 80), 30) << "the typed command's text";
  if (const char* keep = std::getenv("QUORVEL_KEEP_SHOTS"))
    fs::copy_file(data.path() / "terminal.ppm", fs::path(keep) / "terminal.ppm", fs::copy_options::overwrite_existing);

  // A paste of 99,000 bytes (multi-byte characters among them) reaches the shell whole, in pieces of at most 8,192 bytes.
  input.run({"type", "--delay", "20", "cat > pasted.txt"});
  input.run({"key", "Return"});
  ASSERT_TRUE(eventually([&] { return fs::exists(project / "pasted.txt"); }));
  // The shell's line editor turns bracketed paste off before it runs cat; the paste waits until xterm has
  // read that, so no paste brackets reach cat.
  ASSERT_TRUE(eventually([&] { return b.eval("Quorvel.terminal.term().modes.bracketedPasteMode") == "false"; }));
  ASSERT_EQ(b.eval("(() => { const line = 'é'.repeat(20) + 'x'.repeat(58) + '\\n'; "
                   "Quorvel.terminal.term().paste(line.repeat(1000)); return 1; })()"),
            "1");
  input.run({"key", "ctrl+d"});
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    return fs::file_size(project / "pasted.txt", ec) == 99'000u;
  })) << fs::file_size(project / "pasted.txt");
  std::ifstream in(project / "pasted.txt", std::ios::binary);
  std::string pasted((std::istreambuf_iterator<char>(in)), {});
  std::string line;
  for (int i = 0; i < 20; ++i) line += "\xc3\xa9";
  line += std::string(58, 'x') + "\n";
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += line;
  EXPECT_TRUE(pasted == expected);
  for (const auto& m : b.messages()) {
    if (is_type(m, "personal.error")) ADD_FAILURE() << m.dump();
  }

  // The pane's button closes it.
  std::size_t before = b.messages().size();
  auto close = input.centre(b, "document.getElementById('terminalClose')");
  ASSERT_TRUE(close);
  ASSERT_TRUE(input.click(close->first, close->second));
  ASSERT_TRUE(b.wait_for_message_after(before, [](const base::json& m) { return is_type(m, "terminal.closed"); }));
  ASSERT_TRUE(eventually([&] { return b.eval("document.getElementById('terminalPane').hidden") == "true"; }));

  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// xterm.js is not in the chrome page; a terminal started before its scripts have run waits for them, and
// the output that came meanwhile is shown whole and in order once they have.
TEST(TerminalScreen, OutputBeforeXtermHasRunIsShownOnceItHas) {
  qt::TempDir data;
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  EXPECT_EQ(b.eval("typeof Terminal"), "\"undefined\"") << "the chrome page carries xterm.js";
  // The output arrives in the same turn as the start, before the browser can have answered.
  EXPECT_EQ(b.eval("(() => { const r = m => window.quorvel.receive(m); r({type: 'terminal.started', folder: '/tmp'}); "
                   "r({type: 'terminal.output', data: btoa('early one\\r\\n')}); "
                   "r({type: 'terminal.output', data: btoa('early two\\r\\n')}); return Quorvel.terminal.term() === null; })()"),
            "true")
      << "shown before its scripts ran";
  ASSERT_TRUE(eventually([&] { return screen_text(b).starts_with("early one\nearly two\n"); })) << screen_text(b);
  EXPECT_EQ(b.eval("document.getElementById('terminalPane').hidden"), "false");
  // The scripts were asked for and handed over once.
  int handed = 0;
  for (const auto& m : b.messages()) handed += is_type(m, "terminal.script") ? 1 : 0;
  EXPECT_EQ(handed, 1);

  b.eval("window.quorvel.receive({type: 'terminal.closed'}), 1");
  EXPECT_EQ(b.eval("document.getElementById('terminalPane').hidden"), "true");
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// A saved workspace's project folder: the workspace's own button starts the terminal there after the
// confirmation, with no folder picker; an id that names no workspace gets the chrome's error.
TEST(TerminalScreen, AWorkspaceOpensItsTerminalInItsProjectFolder) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data;
  fs::path project = data.path() / "work project";
  fs::create_directories(project);
  fs::create_directories(data.path() / "home");
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}, {"HOME", (data.path() / "home").string()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  take_focus(b, input, display.name());

  // A workspace saved from the chrome, then given a folder in its file as the folder picker would.
  std::size_t before_save = b.messages().size();
  b.eval("Quorvel.post({cmd: 'personal.workspace.save', name: 'Build'})");
  auto saved = b.find_message_after(before_save, [](const base::json& m) {
    return is_type(m, "personal") && m["workspaces"].size() == 1;
  }, kPatience);
  ASSERT_TRUE(saved) << b.process().err_so_far();
  std::string id = (*saved)["workspaces"][0]["id"].get<std::string>();
  fs::path file;
  for (const auto& e : fs::recursive_directory_iterator(data.path()))
    if (e.path().filename() == "personal.json") file = e.path();
  ASSERT_FALSE(file.empty());
  std::ifstream in(file, std::ios::binary);
  base::json personal = base::json::parse(in);
  in.close();
  personal["workspaces"][0]["project_dir"] = project.string();
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << personal.dump(); }

  std::size_t before_missing = b.messages().size();
  b.eval("Quorvel.terminal.open('0123456789abcdef0123456789abcdef')");
  auto missing = b.find_message_after(before_missing, [](const base::json& m) { return is_type(m, "personal.error"); }, kPatience);
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["message"], "Terminal: Choose a project folder for this workspace first");

  b.eval("Quorvel.post({cmd: 'personal.list'})");
  auto settings = input.wait_centre(b, "document.getElementById('settings')");
  ASSERT_TRUE(settings);
  ASSERT_TRUE(input.click(settings->first, settings->second));
  ASSERT_TRUE(eventually([&] { return b.eval("Quorvel.panels.current()") == "\"settings\""; }));
  auto open = input.wait_centre(b, "(() => { const e = document.querySelector('.workspace-terminal'); "
                                   "if (e) e.scrollIntoView({block: 'center'}); return e; })()");
  ASSERT_TRUE(open) << b.eval("document.querySelector('[data-section=workspaces]')?.textContent");
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display.name();
  const std::vector<std::string> before_dialog = visible_windows(b, o);
  ASSERT_EQ(before_dialog.size(), 1u);
  std::size_t before_confirm = b.messages().size();
  click_in_view(b, input, ".workspace-terminal");
  std::optional<base::json> started = confirm_start(b, input, o, before_dialog.front(), before_confirm);
  ASSERT_TRUE(started) << b.process().err_so_far();
  EXPECT_EQ((*started)["folder"], fs::canonical(project).string());

  std::size_t before_stop = b.messages().size();
  b.eval("Quorvel.post({cmd: 'terminal.stop'})");
  ASSERT_TRUE(b.wait_for_message_after(before_stop, [](const base::json& m) { return is_type(m, "terminal.closed"); }));
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
