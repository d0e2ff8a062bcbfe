// The real browser's ways out by hand (Ctrl+Q and the menu's Quit, driven with xdotool on the test display)
// run every exit step and write a waiting settings save, SIGTERM ends it after print requests; a headless
// start draws on a display of its own; the performance, library and local AI commands reach their
// subsystems and answer.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "shell/e2e/browser_support.h"
#include "test_support/process_table.h"

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> lines_starting(const std::string& out, std::string_view prefix) {
  std::vector<std::string> found;
  std::size_t pos = 0;
  for (std::size_t end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1) {
    std::string_view line(out.data() + pos, end - pos);
    if (line.starts_with(prefix)) found.emplace_back(line);
  }
  return found;
}

qt::ProcessResult xdotool(const std::vector<std::string>& args) {
  qt::ProcessOptions o;
  o.timeout = 20s;
  return qt::run_process("/usr/bin/xdotool", args, o);
}

// The browser's visible main window on the test display.
std::string main_window_id(pid_t pid) {
  auto found = xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(pid), "--name", "Quorvel$"});
  return found.out.substr(0, found.out.find('\n'));
}

// How many windows are mapped on the display: the menu bar's menu opens one of its own.
int visible_windows() {
  std::string listed = xdotool({"search", "--onlyvisible", "--maxdepth", "1", "--name", ""}).out;
  return static_cast<int>(std::count(listed.begin(), listed.end(), '\n'));
}

TEST(BrowserQuit, CtrlQAndTheMenusQuitRunTheExitSteps) {
  struct Case {
    const char* name;
    // xdotool command lines, each run once the one before has opened a window ("{w}" is the window id).
    std::vector<std::vector<std::string>> gestures;
  } cases[] = {
      {"ctrl-q", {{"windowraise", "{w}", "windowfocus", "--sync", "{w}", "key", "ctrl+q"}}},
      // "Quorvel" in the menu bar, then its "Quit Quorvel" item.
      {"menu", {{"windowraise", "{w}", "windowfocus", "--sync", "{w}", "mousemove", "--window", "{w}", "30", "12", "click", "1"},
                {"mousemove", "--window", "{w}", "56", "118", "click", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qt::TempDir data;
    Browser b(data.path());
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    b.send(std::string("state-change:quit-by-") + c.name);
    b.eval("1");  // the change above has run once this answers
    std::string window = main_window_id(b.process().pid());
    ASSERT_FALSE(window.empty());
    for (std::size_t i = 0; i < c.gestures.size(); ++i) {
      auto gesture = c.gestures[i];
      for (auto& arg : gesture)
        if (arg == "{w}") arg = window;
      int before = visible_windows();
      ASSERT_TRUE(xdotool(gesture).exited(0));
      if (i + 1 < c.gestures.size()) {
        ASSERT_TRUE(eventually([&] { return visible_windows() > before; })) << "the menu opens";
      }
    }
    ASSERT_TRUE(b.process().wait_for_output("exit-step: 0\n", kPatience)) << b.process().err_so_far();
    auto done = b.process().wait();
    EXPECT_TRUE(done.exited(0)) << done.err;
    // Every exit step ran once, in order (the session save and the control files are among them).
    auto steps = lines_starting(done.out, "exit-step: ");
    EXPECT_GE(steps.size(), 2u);
    for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i], "exit-step: " + std::to_string(i));
    // The change had no timer armed: only shut-down wrote it.
    EXPECT_TRUE(read_file(data.path() / "quorvel/state.json").contains(std::string("\"quit-by-") + c.name + "\""));
    EXPECT_FALSE(fs::exists(data.path() / "quorvel/control.json"));
  }
}

// SIGTERM ends the browser, with every exit step run, after a page asked to print on load (which opens
// no dialog: no press of the user's asked for it) and while the print dialog of the browser's own command
// is open (it runs a loop of its own).
TEST(BrowserQuit, SigtermEndsTheBrowserAfterPrintRequests) {
  qt::HttpServer server;
  server.route("/doc", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "<title>Printable</title><p>Some text to print.</p>", "text/html");
  });
  server.route("/on-load", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "<title>Asks</title><script>print(); fetch('/asked');</script>", "text/html");
  });
  server.route("/asked", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, "ok"); });
  for (bool by_command : {false, true}) {
    SCOPED_TRACE(by_command ? "the browser's print command" : "a page's print request on load");
    qt::TempDir data;
    Browser b(data.path());
    ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
    const std::string pid = std::to_string(b.process().pid());
    auto dialog_shown = [&] {
      return xdotool({"search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Print$"}).exited(0);
    };
    std::string url = server.url(by_command ? "/doc" : "/on-load");
    b.send(base::json{{"cmd", "navigate"}, {"url", url}, {"where", "current"}}.dump());
    ASSERT_TRUE(b.wait_for_message([&](const base::json& m) { return is_type(m, "loaded") && m.value("url", "") == url; }))
        << b.process().err_so_far();
    if (by_command) {
      b.send(R"({"cmd":"page.print"})");
      ASSERT_TRUE(eventually(dialog_shown)) << "the print dialog did not open";
    } else {
      // print() has returned: it opened nothing.
      ASSERT_TRUE(wait_for_path(server, "/asked")) << "print() did not return";
      EXPECT_FALSE(dialog_shown());
    }

    b.process().signal(SIGTERM);
    // Still running means its /proc entry is there and not a zombie's. The bound only stops a browser that
    // would otherwise wait for a dialog to close.
    auto ended = [&] {
      std::string stat = read_file("/proc/" + pid + "/stat");
      return stat.empty() || stat.substr(stat.rfind(')') + 2, 1) == "Z";
    };
    bool gone = eventually(ended, 90s);
    if (!gone) b.process().signal(SIGKILL);
    auto done = b.process().wait();
    ASSERT_TRUE(gone) << "the browser kept running after SIGTERM";
    EXPECT_TRUE(done.exited(0)) << done.err;
    EXPECT_GE(lines_starting(done.out, "exit-step: ").size(), 2u);
  }
}

// The pids of running processes whose parent is `parent` and whose command is `comm`.
std::vector<pid_t> children_named(pid_t parent, std::string_view comm) {
  std::vector<pid_t> found;
  for (const qt::ProcessEntry& p : qt::running_processes())
    if (p.ppid == parent && p.name == comm) found.push_back(p.pid);
  return found;
}

TEST(BrowserHeadless, DrawsOnAPrivateDisplay) {
  qt::TempDir data;
  Browser b(data.path(), {"--agent", "--headless"});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  auto servers = children_named(b.process().pid(), "Xvfb");
  ASSERT_EQ(servers.size(), 1u) << "a headless browser starts its own display";
  // Its window is mapped there, so its page is a visible document; the chrome, which nobody sees, is kept
  // hidden; nothing shows on the test display.
  ASSERT_TRUE(eventually([&] { return b.page_eval("document.visibilityState") == "\"visible\""; }))
      << b.page_eval("document.visibilityState");
  EXPECT_EQ(b.eval("document.visibilityState"), "\"hidden\"");
  EXPECT_FALSE(xdotool({"search", "--onlyvisible", "--pid", std::to_string(b.process().pid())}).exited(0));
  b.process().signal(SIGINT);
  EXPECT_TRUE(b.process().wait().exited(0));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(servers[0]) + "/stat") &&
               read_file("/proc/" + std::to_string(servers[0]) + "/stat").contains("(Xvfb)"))
      << "the display ends with the browser";
}

// The command line of a running process, its words in order.
std::vector<std::string> command_line(pid_t pid) {
  std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> words;
  for (std::size_t pos = 0, end; (end = raw.find('\0', pos)) != std::string::npos; pos = end + 1)
    words.push_back(raw.substr(pos, end - pos));
  return words;
}

// Nobody but the browser reaches its private display: another user, a process of this user without the
// cookie, and the abstract socket name are all turned away, while a client with the cookie is let in.
TEST(BrowserHeadless, OnlyTheBrowserReachesItsDisplay) {
  qt::TempDir data;
  Browser b(data.path(), {"--agent", "--headless"});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  auto servers = children_named(b.process().pid(), "Xvfb");
  ASSERT_EQ(servers.size(), 1u);
  const std::vector<std::string> words = command_line(servers[0]);
  ASSERT_FALSE(words.size() < 2);
  const std::string display = words[1];
  auto auth = std::find(words.begin(), words.end(), "-auth");
  ASSERT_NE(auth, words.end()) << "the server admits clients without a cookie";
  ASSERT_NE(auth + 1, words.end());
  const fs::path cookie = *(auth + 1);
  struct stat st {};
  ASSERT_EQ(lstat(cookie.c_str(), &st), 0) << cookie;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u) << cookie;
  ASSERT_EQ(lstat(cookie.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << cookie.parent_path();

  qt::ProcessOptions o;
  o.timeout = 20s;
  auto xdpyinfo = [&](std::vector<std::string> prefix, std::map<std::string, std::string> env) {
    qt::ProcessOptions with = o;
    with.env = std::move(env);
    std::vector<std::string> args = std::move(prefix);
    args.insert(args.end(), {"/usr/bin/xdpyinfo", "-display", display});
    const std::string program = args.front();
    args.erase(args.begin());
    return qt::run_process(program, args, with);
  };
  const std::vector<std::string> as_nobody = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                              "--clear-groups", "--"};
  struct Row {
    const char* name;
    std::vector<std::string> prefix;
    std::map<std::string, std::string> env;
    bool admitted;
  } rows[] = {
      {"this user without the cookie", {}, {{"XAUTHORITY", (data.path() / "no-cookie").string()}}, false},
      {"another user with no cookie", as_nobody, {{"XAUTHORITY", "/nonexistent"}}, false},
      {"another user naming the cookie file", as_nobody, {{"XAUTHORITY", cookie.string()}}, false},
      // The cookie is at hand there; only the socket file is hidden.
      {"the abstract socket name only, in a mount namespace without the socket file",
       {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
        "mount -t tmpfs none /tmp/.X11-unix && exec \"$@\"", "sh"},
       {{"XAUTHORITY", cookie.string()}},
       false},
      {"this user with the cookie", {}, {{"XAUTHORITY", cookie.string()}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (!row.prefix.empty() && geteuid() != 0) {
      std::printf("skipped \"%s\": switching users and namespaces needs root\n", row.name);
      continue;
    }
    auto r = xdpyinfo(row.prefix, row.env);
    EXPECT_EQ(r.exited(0), row.admitted) << r.out.substr(0, 300) << r.err;
  }
  b.process().signal(SIGINT);
  EXPECT_TRUE(b.process().wait().exited(0));
  EXPECT_FALSE(fs::exists(cookie)) << "the cookie outlives the browser";
  EXPECT_FALSE(fs::exists(cookie.parent_path())) << "the emptied cookie folder is left in the profile";
}

TEST(BrowserHeadless, StartsWhateverHomeSays) {
  // GLib and WebKit read HOME; an empty one, or one naming a file, is replaced by the account's own folder
  // before they do.
  qt::TempDir data;
  const fs::path file = data.path() / "not-a-folder";
  { std::ofstream(file) << "x"; }
  for (const std::string& home : {std::string(), file.string()}) {
    Browser b(data.path(), {"--agent", "--headless"}, {{"HOME", home}});
    ASSERT_TRUE(b.wait_ready()) << "HOME=" << home << ": " << b.process().err_so_far();
    b.process().signal(SIGINT);
    EXPECT_TRUE(b.process().wait().exited(0)) << "HOME=" << home;
  }
}

TEST(BrowserServices, PerformanceLibraryAndLocalAiCommandsAnswer) {
  qt::TempDir data;
  fs::path model = data.path() / "model.gguf";
  std::ofstream(model) << "stand-in";
  Browser b(data.path(), {}, {{"QUORVEL_QWEN_FILE", model.string()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  const auto pid = static_cast<uint32_t>(b.process().pid());

  b.send(R"({"cmd":"perf.sample"})");
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    if (!is_type(m, "perf") || !m["tabs"].is_array() || m["tabs"].size() != 1u) return false;
    for (const auto& p : m["processes"])
      if (p["pid"] == pid && p["kind"] == "app") return m["memory"].get<uint64_t>() > 0;
    return false;
  })) << "a sample of the browser's own process tree with the first tab";

  b.send(R"({"cmd":"bookmarks.tree","req":3})");
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) { return is_type(m, "bookmarks") && m.value("req", 0) == 3; }));

  // The listing runs on a worker and comes back as a task to this instance's local AI.
  b.send(R"({"cmd":"local.models","req":5})");
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
    return is_type(m, "local.models") && m.value("req", 0) == 5 && m["models"] == base::json::array({"quorvel-qwen:0.8b"});
  }));

  // Clearing all history with site data waits for the engine's data store before it answers.
  b.send(R"({"cmd":"history.clear","range":"all","site_data":true})");
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
    return is_type(m, "history.cleared") && m.value("range", "") == "all" && m.value("site_data", false);
  }));

  b.send(R"({"cmd":"perf.rest"})");
  b.eval("1");
  b.process().signal(SIGTERM);
  auto done = b.process().wait();
  EXPECT_TRUE(done.exited(0));
  // "perf.rest" is passed on to the tab model's handler.
  EXPECT_FALSE(done.err.contains("ignored UI command perf.rest")) << done.err;
}

// "bookmarks.export" opens the save dialog; a cancel writes nothing, a chosen file gets the export.
TEST(BrowserServices, BookmarkExportGoesThroughTheSaveDialog) {
  qt::TempDir data;
  Browser b(data.path());
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  fs::path target = data.path() / "exported.html";
  auto dialog = [&] {
    b.send(R"({"cmd":"bookmarks.export"})");
    auto found = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Export bookmarks$"});
    return found.out.substr(0, found.out.find('\n'));
  };

  std::string first = dialog();
  ASSERT_FALSE(first.empty());
  // Its "Cancel" button.
  ASSERT_TRUE(xdotool({"windowfocus", "--sync", first, "sleep", "0.5", "mousemove", "--window", first, "703", "385",
                       "click", "1"})
                  .exited(0));
  auto closed = [] { return !xdotool({"search", "--onlyvisible", "--name", "^Export bookmarks$"}).exited(0); };
  for (int i = 0; i < 100 && !closed(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(closed());

  std::string second = dialog();
  ASSERT_FALSE(second.empty());
  // "type" takes every argument after it as text, so it ends its command.
  ASSERT_TRUE(xdotool({"windowfocus", "--sync", second, "sleep", "0.5", "key", "ctrl+a"}).exited(0));
  ASSERT_TRUE(xdotool({"type", "--delay", "10", target.string()}).exited(0));
  ASSERT_TRUE(xdotool({"sleep", "0.3", "key", "Return"}).exited(0));
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
    return is_type(m, "toast") && m.value("text", "") == "Bookmarks exported.";
  }));
  EXPECT_TRUE(read_file(target).starts_with("<!DOCTYPE NETSCAPE-Bookmark-file-1>"));
  std::size_t toasts = 0;
  for (const auto& m : b.messages()) toasts += is_type(m, "toast");
  EXPECT_EQ(toasts, 1u) << "the cancelled dialog said nothing";
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
