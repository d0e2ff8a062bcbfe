/*
 * Drives ProjectTerminal through JSON commands, using a fake host and, in the later tests, a real
 * login shell. A start goes through the folder picker, unless the workspace already has a folder,
 * then the confirmation, then the shell. The host only queues the callbacks for these steps and
 * for the output timer, so a test decides when they run. Output comes back when a queued pump is
 * fired: the pump posts base64 chunks and arms the next one. What became of the shell and its
 * children is read from /proc.
 */
#include "assistants/project_terminal.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <thread>

#include "base/base64.h"
#include "test_support/temp_dir.h"

namespace quorvel::assistants {
namespace {
namespace fs = std::filesystem;
using base::json;
using namespace std::chrono_literals;

constexpr auto kPatience = 120s;

// Answers the terminal's questions from plain fields and records what it is told. Tests declare it
// before the ProjectTerminal that refers to it, so it is destroyed afterwards.
class FakeTerminalHost : public TerminalHost {
 public:
  bool agent = false, devtools = true, private_tab = false;
  // An entry without a value is a workspace with no folder chosen; an id that is not in the map
  // gets the same answer.
  std::map<std::string, std::optional<std::string>> workspaces;
  std::optional<std::string> settings_error;
  std::deque<std::move_only_function<void(std::optional<fs::path>)>> pickers;
  std::deque<std::move_only_function<void(bool)>> confirms;
  std::vector<json> posted;
  std::vector<std::string> errors;
  std::deque<std::move_only_function<void()>> timers;

  bool agent_session_active() override { return agent; }
  bool developer_tools() override { return devtools; }
  bool active_tab_private() override { return private_tab; }
  base::Result<std::optional<std::string>> workspace_folder(const std::string& id) override {
    if (settings_error) return base::fail(*settings_error);
    auto it = workspaces.find(id);
    return it == workspaces.end() ? std::nullopt : it->second;
  }
  void choose_folder(std::string_view title, std::move_only_function<void(std::optional<fs::path>)> done) override {
    EXPECT_EQ(title, kTerminalFolderTitle);
    // Kept rather than answered, which lets a test look at the terminal while the dialog is still
    // open.
    pickers.push_back(std::move(done));
  }
  void confirm(std::string_view title, std::string_view text, std::move_only_function<void(bool)> done) override {
    EXPECT_EQ(title, kConfirmTitle);
    EXPECT_EQ(text, kConfirmText);
    confirms.push_back(std::move(done));
  }
  void post(json message) override { posted.push_back(std::move(message)); }
  void post_personal_error(std::string message) override { errors.push_back(std::move(message)); }
  void arm_timer(std::chrono::milliseconds delay, std::move_only_function<void()> fire) override {
    // The delay is checked but not waited for; the test decides when the pump runs.
    EXPECT_EQ(delay, 50ms);
    timers.push_back(std::move(fire));
  }
  // The real login shell runs, so its prompt and echo mix with the output the tests search.
  fs::path shell() override { return platform::login_shell(); }

  // Fires the armed pumps until `done` holds; false when it never does.
  bool pump_until(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < end;) {
      if (done()) return true;
      // With no pump armed the condition may still depend on another process, such as a killed
      // shell that has yet to disappear, so waiting goes on.
      if (timers.empty()) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      // Taken off the queue before it runs, because running it can push the next pump on to the
      // same queue.
      auto fire = std::move(timers.front());
      timers.pop_front();
      fire();
      std::this_thread::sleep_for(2ms);
    }
    return done();
  }
  // Joins the chunks before anything is searched, since a marker may be split between two
  // messages.
  std::string output() const {
    std::string out;
    for (const auto& m : posted) {
      if (m.value("type", "") != "terminal.output") continue;
      auto bytes = base::base64_decode(m["data"].get<std::string>());
      EXPECT_TRUE(bytes);
      if (bytes) out.append(bytes->begin(), bytes->end());
    }
    return out;
  }
  int count(std::string_view type) const {
    int n = 0;
    for (const auto& m : posted) n += m.value("type", "") == type;
    return n;
  }
};

json cmd(std::string name, json members = json::object()) {
  members["cmd"] = std::move(name);
  return members;
}

// Starts a terminal in `folder` through the picker and the confirmation.
void open_in(FakeTerminalHost& host, ProjectTerminal& terminal, const fs::path& folder, json members = json::object()) {
  terminal.handle_command(cmd("terminal.start", std::move(members)));
  ASSERT_EQ(host.pickers.size(), 1u);
  // Moved out and popped before the call, so the queue is empty again when a test opens a second
  // terminal and the size check of 1 still holds.
  auto pick = std::move(host.pickers.front());
  host.pickers.pop_front();
  pick(folder);
  ASSERT_EQ(host.confirms.size(), 1u);
  auto confirm = std::move(host.confirms.front());
  host.confirms.pop_front();
  confirm(true);
  // The shell starts inside the confirmation's callback, so no pump is needed before this check.
  ASSERT_TRUE(terminal.is_open()) << (host.errors.empty() ? "" : host.errors.back());
}

// Gives an empty string once the process is gone, which matches no program name.
std::string proc_comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A zombie counts as ended: it has exited and merely waits to be reaped. An empty or unreadable
// stat file is taken to mean that the process is already gone.
bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  if (stat.empty()) return true;
  // The name sits in parentheses and may itself contain spaces or a closing one, so the last ')'
  // is the one to look for. In 123 (sleep) Z the bracket is at 10 and the state at 12.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

TEST(TerminalSize, ClampsIntegersAndTakesDefaultsForAnythingElse) {
  struct Case {
    const char* members;
    uint16_t rows, cols;
  };
  // Rows are held to 2..200 and columns to 10..400, with 24 by 80 as the defaults. A row count of
  // 1 becomes 2 and 1000 columns become 400. Zero is an integer and clamps to 10 columns, but -3
  // takes the default, as do a string, null and 30.0. The largest 64-bit value clamps to 200
  // instead of wrapping.
  const Case cases[] = {
      {R"({})", 24, 80},          {R"({"rows": 1, "cols": 5})", 2, 10},       {R"({"rows": 2, "cols": 10})", 2, 10},
      {R"({"rows": 200, "cols": 400})", 200, 400}, {R"({"rows": 500, "cols": 1000})", 200, 400},
      {R"({"rows": "30", "cols": 30.0})", 24, 80}, {R"({"rows": -3, "cols": null})", 24, 80},
      {R"({"rows": 18446744073709551615, "cols": 0})", 200, 10}, {R"({"rows": 30, "cols": 100})", 30, 100},
  };
  for (const Case& c : cases) {
    auto size = terminal_size(json::parse(c.members));
    EXPECT_EQ(size.rows, c.rows) << c.members;
    EXPECT_EQ(size.cols, c.cols) << c.members;
  }
}

TEST(ProjectTerminal, RefusalsLetOnlyStopThrough) {
  struct Case {
    const char* name;
    std::function<void(FakeTerminalHost&)> set;
  };
  const Case cases[] = {{"agent session", [](FakeTerminalHost& h) { h.agent = true; }},
                        {"developer tools off", [](FakeTerminalHost& h) { h.devtools = false; }},
                        {"private tab", [](FakeTerminalHost& h) { h.private_tab = true; }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTerminalHost host;
    c.set(host);
    ProjectTerminal terminal(host);
    for (const char* name : {"terminal.start", "terminal.input", "terminal.resize"})
      terminal.handle_command(cmd(name, {{"data", "ls\n"}}));
    EXPECT_EQ(host.errors, std::vector<std::string>(3, std::string(kTerminalRefused)));
    EXPECT_TRUE(host.pickers.empty());
    terminal.handle_command(cmd("terminal.stop"));
    // A stop is acknowledged with a close even though no terminal was ever open.
    EXPECT_EQ(host.posted, (std::vector<json>{json{{"type", "terminal.closed"}}}));
    EXPECT_EQ(host.errors.size(), 3u);
  }
}

TEST(ProjectTerminal, FailuresBeforeAShellStartsAreWordedAndChangeNothing) {
  quorvel::test::TempDir tmp;
  FakeTerminalHost host;
  ProjectTerminal terminal(host);
  terminal.handle_command(cmd("terminal.input", {{"data", "x"}}));
  terminal.handle_command(cmd("terminal.input", {{"data", std::string(8193, 'x')}}));
  terminal.handle_command(cmd("terminal.input", {{"data", 5}}));
  terminal.handle_command(cmd("terminal.resize", {{"rows", 30}}));
  terminal.handle_command(cmd("terminal.other"));
  // Five commands, one error: the short input is told that the terminal is closed, while the
  // oversized input, the numeric data, the resize and the unknown command are dropped in silence.
  EXPECT_EQ(host.errors, std::vector<std::string>{"Terminal: Terminal is closed"});

  host.errors.clear();
  host.workspaces["none"] = std::nullopt;
  host.workspaces["file"] = (tmp.path() / "file").string();
  // The explicit length keeps the NUL inside the string. Without it the string would stop at /tmp,
  // a folder that normally exists.
  host.workspaces["nul"] = std::string("/tmp\0x", 6);
  host.workspaces["gone"] = (tmp.path() / "gone").string();
  std::ofstream(tmp.path() / "file") << "x";
  for (const char* id : {"none", "unknown", "file", "nul", "gone"}) terminal.handle_command(cmd("terminal.start", {{"workspace", id}}));
  host.settings_error = "Invalid saved workspaces";
  terminal.handle_command(cmd("terminal.start", {{"workspace", "none"}}));
  EXPECT_EQ(host.errors, (std::vector<std::string>{
                             "Terminal: Choose a project folder for this workspace first",
                             "Terminal: Choose a project folder for this workspace first",
                             "Terminal: Project folder is unavailable",
                             "Terminal: file name contained an unexpected NUL byte",
                             "Terminal: No such file or directory",
                             "Terminal: Invalid saved workspaces",
                         }));
  EXPECT_TRUE(host.confirms.empty());
  EXPECT_EQ(terminal.generation(), 0u);

  // A cancelled picker or confirmation posts nothing and counts no terminal; while one shows, a start is refused.
  host.errors.clear();
  terminal.handle_command(cmd("terminal.start"));
  terminal.handle_command(cmd("terminal.start"));
  EXPECT_EQ(host.errors, std::vector<std::string>{"Terminal: Close the current terminal before opening another"});
  host.pickers.front()(std::nullopt);
  host.pickers.clear();
  host.settings_error.reset();
  host.workspaces["ok"] = tmp.path().string();
  terminal.handle_command(cmd("terminal.start", {{"workspace", "ok"}}));
  ASSERT_EQ(host.confirms.size(), 1u);
  host.confirms.front()(false);
  EXPECT_EQ(terminal.generation(), 0u);
  EXPECT_FALSE(terminal.is_open());
  EXPECT_TRUE(host.posted.empty());
}

TEST(ProjectTerminal, TheShellEchoesResizesAndEndsWithAllItsOutput) {
  quorvel::test::TempDir tmp;
  fs::create_directories(tmp.path() / "project");
  // Opening through a link shows that the terminal reports the resolved folder.
  fs::create_symlink(tmp.path() / "project", tmp.path() / "link");
  FakeTerminalHost host;
  ProjectTerminal terminal(host);
  // These clamp to 2 rows and 400 columns, the size that stty reports below.
  open_in(host, terminal, tmp.path() / "link", {{"rows", 1}, {"cols", 1000}});
  ASSERT_GE(host.posted.size(), 1u);
  EXPECT_EQ(host.posted[0], (json{{"type", "terminal.started"}, {"folder", fs::canonical(tmp.path() / "project").string()}}));
  EXPECT_EQ(terminal.generation(), 1u);

  // The terminal echoes what is typed, so the marker is written in a form that differs from its
  // result. The quotes vanish and 6*7 is worked out by the shell, so hello-42 can come only from
  // the command having run.
  terminal.handle_command(cmd("terminal.input", {{"data", "echo hel''lo-$((6*7)); stty size; pwd\n"}}));
  ASSERT_TRUE(host.pump_until([&] { return host.output().find("hello-42") != std::string::npos &&
                                           host.output().find("2 400") != std::string::npos; }))
      << host.output();
  EXPECT_NE(host.output().find(fs::canonical(tmp.path() / "project").string()), std::string::npos);

  terminal.handle_command(cmd("terminal.resize", {{"rows", 30}, {"cols", 5}}));
  terminal.handle_command(cmd("terminal.input", {{"data", "stty size\n"}}));
  ASSERT_TRUE(host.pump_until([&] { return host.output().find("30 10") != std::string::npos; })) << host.output();
  // An unusable size falls back to 24 by 80; it does not keep the 30 by 10 set before.
  terminal.handle_command(cmd("terminal.resize", {{"rows", "x"}}));
  terminal.handle_command(cmd("terminal.input", {{"data", "stty size\n"}}));
  ASSERT_TRUE(host.pump_until([&] { return host.output().find("24 80") != std::string::npos; })) << host.output();

  // A second start leaves this one running.
  terminal.handle_command(cmd("terminal.start"));
  EXPECT_EQ(host.errors, std::vector<std::string>{"Terminal: Close the current terminal before opening another"});
  EXPECT_TRUE(host.pickers.empty());

  // exit: everything written before it arrives, then the close, with no stop.
  terminal.handle_command(cmd("terminal.input", {{"data", "printf 'last-%s\\n' words; exit\n"}}));
  ASSERT_TRUE(host.pump_until([&] { return host.count("terminal.closed") == 1; }));
  EXPECT_NE(host.output().find("last-words"), std::string::npos) << host.output();
  EXPECT_EQ(host.posted.back(), (json{{"type", "terminal.closed"}}));
  EXPECT_FALSE(terminal.is_open());
  EXPECT_TRUE(host.timers.empty()) << "a closed terminal's pump is not armed again";
  terminal.handle_command(cmd("terminal.input", {{"data", "x"}}));
  EXPECT_EQ(host.errors.back(), "Terminal: Terminal is closed");
}

TEST(ProjectTerminal, InputThatWaitsBeyondThirtyTwoPiecesIsRefusedAsBusy) {
  quorvel::test::TempDir tmp;
  FakeTerminalHost host;
  ProjectTerminal terminal(host);
  open_in(host, terminal, tmp.path());
  // exec replaces the program but keeps the pid, so this same pid is later seen to be named sleep.
  pid_t shell = terminal.shell_pid();
  // The shell becomes a sleep that reads nothing, so the terminal's input fills and the writer waits.
  terminal.handle_command(cmd("terminal.input", {{"data", "exec sleep 1000\n"}}));
  ASSERT_TRUE(host.pump_until([&] { return proc_comm(shell) == "sleep"; }));
  const std::string piece(kInputChunkBytes, 'a');
  int sent = 0;
  // The count of 400 only ends a run in which no refusal comes. The refused piece is counted too:
  // with 32 waiting, the 33rd is the earliest that can fail, hence more than 32.
  for (; sent < 400 && host.errors.empty(); ++sent) terminal.handle_command(cmd("terminal.input", {{"data", piece}}));
  ASSERT_EQ(host.errors, std::vector<std::string>{"Terminal: Terminal input is busy; try again"});
  EXPECT_GT(sent, 32);

  // Stop ends the sleep, whatever waits.
  terminal.handle_command(cmd("terminal.stop"));
  EXPECT_EQ(host.posted.back(), (json{{"type", "terminal.closed"}}));
  EXPECT_FALSE(terminal.is_open());
  EXPECT_TRUE(host.pump_until([&] { return process_ended(shell); }));
}

TEST(ProjectTerminal, StopEndsAForegroundChildAndAnOldPumpStaysIdle) {
  quorvel::test::TempDir tmp;
  FakeTerminalHost host;
  ProjectTerminal terminal(host);
  open_in(host, terminal, tmp.path());
  pid_t shell = terminal.shell_pid();
  terminal.handle_command(cmd("terminal.input", {{"data", "sleep 1000\n"}}));
  pid_t child = -1;
  ASSERT_TRUE(host.pump_until([&] {
    // Lists the children of the shell's main thread, whose thread id equals the pid. A forked
    // child still has the shell's name until it runs sleep, so the name is checked as well.
    std::ifstream in("/proc/" + std::to_string(shell) + "/task/" + std::to_string(shell) + "/children");
    int pid = -1;
    if (in >> pid && proc_comm(pid) == "sleep") child = pid;
    return child > 0;
  }));
  terminal.handle_command(cmd("terminal.stop"));
  EXPECT_TRUE(host.pump_until([&] { return process_ended(child) && process_ended(shell); }));

  // A new terminal; the first one's pump finds another generation and does nothing.
  host.timers.clear();
  open_in(host, terminal, tmp.path());
  EXPECT_EQ(terminal.generation(), 2u);
  host.timers.clear();
  std::size_t before = host.posted.size();
  // Generation 1 belongs to the stopped terminal, while the current one is 2.
  terminal.pump_terminal_output(1);
  EXPECT_TRUE(host.timers.empty());
  EXPECT_EQ(host.posted.size(), before);
  terminal.pump_terminal_output(2);
  // A live generation arms exactly one successor; two would double the pumps on each turn.
  EXPECT_EQ(host.timers.size(), 1u);
  terminal.handle_command(cmd("terminal.stop"));
}

TEST(ProjectTerminal, LargeOutputGoesAtMostEightChunksATurnAndWhole) {
  quorvel::test::TempDir tmp;
  FakeTerminalHost host;
  ProjectTerminal terminal(host);
  open_in(host, terminal, tmp.path());
  // Far more than eight chunks: the reader runs ahead of the pump whenever a turn comes late.
  terminal.handle_command(cmd("terminal.input", {{"data", "head -c 700000 /dev/zero | tr '\\0' '\\132'; echo; echo end-$((1+1))\n"}}));
  std::size_t most_in_a_turn = 0;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       host.output().find("end-2") == std::string::npos && std::chrono::steady_clock::now() < end;) {
    if (host.timers.empty()) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    int before = host.count("terminal.output");
    auto fire = std::move(host.timers.front());
    host.timers.pop_front();
    fire();
    most_in_a_turn = std::max(most_in_a_turn, static_cast<std::size_t>(host.count("terminal.output") - before));
    std::this_thread::sleep_for(2ms);
  }
  std::string out = host.output();
  ASSERT_NE(out.find("end-2"), std::string::npos);
  EXPECT_LE(most_in_a_turn, static_cast<std::size_t>(kPumpChunksPerTurn));
  // The run of Z just before the marker is the whole output (the prompt may hold a Z of its own).
  std::size_t run_end = out.rfind("\r\nend-2"), run_start = run_end;
  // Has to hold before the walk back, which would otherwise index from npos.
  ASSERT_NE(run_end, std::string::npos);
  while (run_start > 0 && out[run_start - 1] == 'Z') --run_start;
  // Octal 132 is 64 + 24 + 2 = 90, the letter Z, so tr turns each zero byte into one Z. A lost or
  // repeated chunk would change the length of 700000.
  EXPECT_EQ(run_end - run_start, 700000u);
  terminal.handle_command(cmd("terminal.stop"));
}

}  // namespace
}  // namespace quorvel::assistants
