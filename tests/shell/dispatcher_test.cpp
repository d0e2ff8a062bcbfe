// The chrome dispatcher's routing and failure lines, and the shell's small helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "shell/core/chrome_queue.h"
#include "shell/core/dispatcher.h"
#include "shell/core/shell_helpers.h"

namespace quorvel::shell {
namespace {

// Runs one body through the dispatcher and returns what it wrote to standard error. Google Test
// allows only one capture of the stream at a time, so calls must not nest. The context comes in by
// reference, which lets a test look at the state a command left behind.
std::string dispatch_stderr(BrowserContext& ctx, const std::string& body) {
  testing::internal::CaptureStderr();
  dispatch_ui_message(ctx, body);
  return testing::internal::GetCapturedStderr();
}

// The rows follow the order of the checks: the body must be an object, then "cmd" must be a string
// (7 counts as no command), then the name must lead somewhere. A name with a dot is reported as
// not available, even when nothing stands before the dot.
TEST(Dispatcher, FailureLinesAgainstStandardError) {
  struct Case {
    // An empty line marks the one row that is compared by its beginning instead of in full.
    std::string body;
    std::string line;
  } cases[] = {
      {"[1,2]", "ignored UI message: not a JSON object\n"},
      {"42", "ignored UI message: not a JSON object\n"},
      {"not json", "ignored UI message: not a JSON object\n"},
      {R"({"x":1})", "ignored UI message: no command\n"},
      {R"({"cmd":7})", "ignored UI message: no command\n"},
      {R"({"cmd":"account.sign_in"})", "ignored UI command account.sign_in: not available\n"},
      {R"({"cmd":"net.other"})", "ignored UI command net.other: not available\n"},
      {R"({"cmd":"profile.close"})", "ignored UI command profile.close: not available\n"},
      {R"({"cmd":"settings.reset"})", "ignored UI command settings.reset: not available\n"},
      {R"({"cmd":".x"})", "ignored UI command .x: not available\n"},
      {R"({"cmd":"Tab.new"})", "ignored UI command Tab.new: not available\n"},
      {R"({"cmd":"frobnicate"})",
       "ignored UI command frobnicate: unknown variant `frobnicate`, expected one of `ready`, `clock`, "
       "`window_drag`, `viewport`, `navigate`, `back`, `forward`, `reload`, `home`, `rescan`, `explain`, "
       "`allow_once`, `correct`, `site_rule`, `site_permissions`, `site_permission`, `site_clear_data`, `set_key`, "
       "`tour`, `serp_show`, `overlay`, `focus_page`, `shortcut`, `report_bug`, `open_external`\n"},
      {R"({"cmd":"clock","offset_min":1.5})", ""},  // the decoder's own error text, checked below
      {R"({"cmd":"has space\u0007.x"})", "ignored UI command hasspace.x: not available\n"},
  };
  for (const auto& c : cases) {
    // No handler is registered in this context, so the names that need one end in the "not
    // available" line.
    BrowserContext ctx;
    std::string err = dispatch_stderr(ctx, c.body);
    if (c.line.empty())
      EXPECT_TRUE(err.starts_with("ignored UI command clock: invalid")) << err;
    else
      EXPECT_EQ(err, c.line) << c.body;
  }
}

// Only the commands that move the shown page take the instance over from an agent's task; the chrome's own
// reports (a performance sample every two seconds, find, the page area) and other commands leave it owned.
TEST(Dispatcher, OnlyMovingThePageTakesTheInstanceFromAnAgentsTask) {
  // The navigate row without a url shows that a command has to decode before it takes anything
  // over.
  struct Case {
    const char* body;
    bool takes_over;
  } cases[] = {
      {R"({"cmd":"perf.sample"})", false},
      {R"({"cmd":"find.query","q":"x"})", false},
      {R"({"cmd":"viewport","x":0,"y":0,"width":800,"height":600})", false},
      {R"({"cmd":"clock","offset_min":60})", false},
      {R"({"cmd":"settings","theme":"moss"})", false},
      {R"({"cmd":"navigate"})", false},  // does not decode
      {R"({"cmd":"navigate","url":"https://a.test/"})", true},
      {R"({"cmd":"back"})", true},
      {R"({"cmd":"forward"})", true},
      {R"({"cmd":"reload"})", true},
  };
  for (const auto& c : cases) {
    // Each row needs its own context, since a command that takes over clears the owner and would
    // decide the rows after it.
    BrowserContext ctx;
    ctx.instances[ctx.current_instance].task_connection = "task-a";
    (void)dispatch_stderr(ctx, c.body);
    // An empty task_connection means that no task owns the instance any more.
    EXPECT_EQ(!ctx.instances[ctx.current_instance].task_connection, c.takes_over) << c.body;
  }
}

// For "local.chat.cancel" the key is "local"; the second dot plays no part in the choice, and the
// handler still receives the whole name in "cmd".
TEST(Dispatcher, RoutesByTheTextBeforeTheFirstDot) {
  BrowserContext ctx;
  std::vector<std::string> seen;
  ctx.handlers.namespaces["local"] = [&](BrowserContext&, base::json& cmd) { seen.push_back(cmd["cmd"]); };
  // The settings command has no dot and its own handler slot, outside the namespaces map.
  ctx.handlers.settings = [&](BrowserContext&, base::json& cmd) { seen.push_back("settings:" + cmd["theme"].get<std::string>()); };
  // Empty standard error is how the test tells that a command was accepted.
  EXPECT_EQ(dispatch_stderr(ctx, R"({"cmd":"local.chat.cancel"})"), "");
  EXPECT_EQ(dispatch_stderr(ctx, R"({"cmd":"settings","theme":"dark"})"), "");
  EXPECT_EQ(seen, (std::vector<std::string>{"local.chat.cancel", "settings:dark"}));
  // A namespace whose subsystem is not built says so.
  EXPECT_EQ(dispatch_stderr(ctx, R"({"cmd":"history.search"})"), "ignored UI command history.search: not available\n");
}

// One context serves the whole test, so the order of the calls decides the order of the queued
// messages checked at the end.
TEST(Dispatcher, CommandsTheShellCarriesOut) {
  BrowserContext ctx;
  ctx.inst->startup_notice = "notice";
  // Offsets are held to 840 minutes, 14 hours, on either side of UTC: 900 becomes 840 and -841
  // becomes -840, without a failure line.
  EXPECT_EQ(dispatch_stderr(ctx, R"({"cmd":"clock","offset_min":900})"), "");
  EXPECT_EQ(ctx.clock_offset_min, 840);
  dispatch_stderr(ctx, R"({"cmd":"clock","offset_min":-841})");
  EXPECT_EQ(ctx.clock_offset_min, -840);
  dispatch_stderr(ctx, R"({"cmd":"overlay","open":true})");
  EXPECT_TRUE(ctx.chrome_overlay_open);
  // One side below a pixel is enough to make the area unusable, however tall the other side is.
  dispatch_stderr(ctx, R"({"cmd":"viewport","x":64,"y":48,"width":0.5,"height":900})");
  EXPECT_FALSE(ctx.inst->page_area_usable);
  dispatch_stderr(ctx, R"({"cmd":"ready"})");
  dispatch_stderr(ctx, R"({"cmd":"ready"})");
  // This one is answered with a message although no "net" handler is registered, unlike net.other
  // in the failure table.
  dispatch_stderr(ctx, R"({"cmd":"net.log"})");
  auto lists = ctx.chrome_queue.borrow();
  std::vector<std::string> types;
  for (const auto& m : lists->main) types.push_back(base::json::parse(m)["type"]);
  // The notice comes once, after the first "init" and its layout.
  EXPECT_EQ(types, (std::vector<std::string>{"init", "layout", "toast", "init", "layout", "net.log"}));
  EXPECT_EQ(base::json::parse(lists->main[0])["platform"], "linux");
}

TEST(Helpers, LoggableNamesAndDisplayNames) {
  // Names are cut to 64 characters, which keeps a long command from filling the log.
  EXPECT_EQ(loggable_command_name(std::string(100, 'a')), std::string(64, 'a'));
  // The space, the tab and both bytes of the accented letter are dropped, not replaced, so the
  // parts close up.
  EXPECT_EQ(loggable_command_name("tab. new\tx\xc3\xa9"), "tab.newx");
  // No value means the name is refused. The limit of 60 counts characters after trimming, not
  // bytes: 30 + 1 + 29 is 60 characters in 61 bytes and passes. A control character inside the
  // name refuses it instead of being removed, and so does a name that is blank.
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"  Work  ", "Work"},
      {"\xe2\x80\x83Trim\xe2\x80\x83", "Trim"},  // em spaces
      {std::string(60, 'x'), std::string(60, 'x')},
      {std::string(61, 'x'), std::nullopt},
      {std::string(30, 'x') + "\xc3\xa9" + std::string(29, 'y'), std::string(30, 'x') + "\xc3\xa9" + std::string(29, 'y')},
      {"a\tb", std::nullopt},
      {"a\xc2\x85" "b", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_display_name(c.in), c.out) << c.in;
}

// The streaming title wins over the tab's own. Without a title the host is used, in lower case and
// without its trailing dot, and an address with no host to show falls back to the start page.
TEST(Helpers, WindowTitle) {
  struct Case {
    std::optional<ActiveTabTitle> active;
    bool streaming;
    const char* title;
  } cases[] = {
      {ActiveTabTitle{"Fruit", "https://fruit.test/"}, false, "Fruit \u2013 Quorvel"},
      {ActiveTabTitle{"", "https://Fruit.Test./a"}, false, "fruit.test \u2013 Quorvel"},
      {ActiveTabTitle{"", "about:blank"}, false, "Start page \u2013 Quorvel"},
      {ActiveTabTitle{"", "file:///tmp/a.html"}, false, "Start page \u2013 Quorvel"},
      {std::nullopt, false, "Start page \u2013 Quorvel"},
      {ActiveTabTitle{"Fruit", "https://fruit.test/"}, true, "Streaming privacy \u2013 Quorvel"},
  };
  for (const auto& c : cases) EXPECT_EQ(window_title(c.active, c.streaming), c.title) << c.title;
}

TEST(Helpers, ViewPoints) {
  // The flag tells whether y grows downwards in the view. Here it does not, so the page's top
  // edge, 0, lands at the view's full height, 500.
  EXPECT_EQ(page_point_to_view_point(false, 0, 0, 100, 100, 200, 500), (std::pair{0.0, 500.0}));
  // Each axis scales alone: 50 / 100 * 200 = 100 and 25 / 100 * 500 = 125.
  EXPECT_EQ(page_point_to_view_point(true, 50, 25, 100, 100, 200, 500), (std::pair{100.0, 125.0}));
  EXPECT_FALSE(page_point_to_view_point(true, 100, 0, 100, 100, 200, 500));  // x at the viewport's width
  EXPECT_FALSE(page_point_to_view_point(true, 0, 0, 100, 100, 1, 500));      // view side of 1
  // NaN compares false with everything, so a check for x below 0 or at least the width would let
  // it through.
  EXPECT_FALSE(page_point_to_view_point(true, NAN, 0, 100, 100, 200, 500));
}

}  // namespace
}  // namespace quorvel::shell

#include <cstdlib>
#include <fstream>
#include <thread>

#include "shell/core/profile_windows.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
namespace {

TEST(ProfileWindows, NewProcessGetsTheNameAndNoProfileFolderOverride) {
  test::TempDir dir;
  auto script = dir.path() / "fake-browser";
  auto out = dir.path() / "seen";
  // The script writes its arguments, then each matching variable, then "end", which tells the
  // reader that the output is complete. The temporary stream closes at the end of this statement;
  // a script still open for writing could not be started.
  std::ofstream(script) << "#!/bin/sh\n{ echo \"$@\"; env | grep _PROFILE_DIR; echo end; } > " << out.string() << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  setenv("QUORVEL_PROFILE_DIR", "/elsewhere", 1);
  setenv("PLONIX_PROFILE_DIR", "/older", 1);
  setenv("QUORVEL_PROFILE_DIRS_KEPT", "kept", 1);  // only the exact names are removed
  // The new process starts from this test's environment, so the variables must be set before the
  // call and are cleared after it for the tests that follow.
  ASSERT_TRUE(spawn_detached(script.string(), {"--profile", "work-2"}));
  unsetenv("QUORVEL_PROFILE_DIR");
  unsetenv("PLONIX_PROFILE_DIR");
  unsetenv("QUORVEL_PROFILE_DIRS_KEPT");
  std::string seen;
  // The detached process cannot be waited for, so its file is polled for up to 200 * 20 ms, 4
  // seconds. Every pass reads the file afresh, and a half-written one is simply read again.
  for (int i = 0; i < 200 && !seen.ends_with("end\n"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(out);
    seen.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(seen, "--profile work-2\nQUORVEL_PROFILE_DIRS_KEPT=kept\nend\n");
  // A program that cannot be started has to show in the return value.
  EXPECT_FALSE(spawn_detached((dir.path() / "missing").string(), {}));
}

TEST(ProfileWindows, LockProbe) {
  test::TempDir dir;
  EXPECT_FALSE(profile_in_use(dir.path())) << "no lock file: never opened";
  // Creating the file takes no lock; only a held lock counts as use, so a file left behind by an
  // ended process does not block the profile.
  int fd = ::open((dir.path() / "profile.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(profile_in_use(dir.path()));
  // The lock belongs to this open file, not to the process, so a probe that opens the file itself
  // meets it even from the same process.
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(profile_in_use(dir.path()));
  // Closing the only descriptor releases the lock while the file stays.
  close(fd);
  EXPECT_FALSE(profile_in_use(dir.path()));
}

}  // namespace
}  // namespace quorvel::shell
