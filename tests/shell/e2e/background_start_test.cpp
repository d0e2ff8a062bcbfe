// An assistant's browser ("--agent") starting on a desktop where the person is busy in another window
// (openbox on a private display; xev's window stands for their work, focused and reporting every focus
// change). With "Keep assistants in the background" on, the browser's window comes up framed, in front and
// drawn while the keyboard stays with the person's window, and a click gives it the focus as it would any
// window; with the setting off, the new window takes the focus. A sidebar in its own window follows the main
// window to the front.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "shell/e2e/agent_e2e_fixture.h"
#include "test_support/window_manager.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kChromeLight = {236, 229, 216};
constexpr std::array<int, 3> kChromeDark = {15, 13, 20};

// The X window ids in `text`, as xprop (hexadecimal) or xdotool (decimal, one a line) prints them.
std::vector<unsigned long> window_ids_in(const std::string& text, bool hex) {
  std::vector<unsigned long> ids;
  std::size_t from = hex ? text.find('#') : 0;
  if (from == std::string::npos) return ids;
  std::istringstream in(text.substr(hex ? from + 1 : 0));
  for (std::string word; in >> word;) {
    if (!word.empty() && word.back() == ',') word.pop_back();
    char* end = nullptr;
    unsigned long id = std::strtoul(word.c_str(), &end, hex ? 16 : 10);
    if (end != word.c_str() && *end == '\0' && id != 0) ids.push_back(id);
  }
  return ids;
}

struct ClientRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class BackgroundStartE2e : public AgentBrowserE2e {
 protected:
  void SetUp() override {
    auto openbox = qt::find_openbox();
    if (!openbox) GTEST_SKIP() << qt::kNoOpenbox;
    auto managed = qt::ManagedDisplay::start(*openbox, 280s);
    ASSERT_TRUE(managed) << managed.error().to_string();
    desk_ = std::move(*managed);
    tools_.env["DISPLAY"] = desk_->display();
    qt::ProcessOptions o = tools_;
    o.timeout = 280s;
    person_ = std::make_unique<qt::ChildProcess>(
        "/usr/bin/xev", std::vector<std::string>{"-event", "focus", "-geometry", "320x200+940+780", "-name", "work"}, o);
    ASSERT_TRUE(person_->wait_for_output("FocusIn event", kPatience)) << person_->err_so_far();
    const std::string out = person_->out_so_far();
    const auto at = out.find("Outer window is ");
    ASSERT_NE(at, std::string::npos) << out;
    person_window_ = std::strtoul(out.c_str() + at + 16, nullptr, 16);
    ASSERT_TRUE(eventually([&] { return active_window() == person_window_; })) << active_window();
  }

  // Starts the browser with the setting stored and waits until its window is framed, in front and drawn.
  void start_browser(bool agent_background) {
    agent_settings = {{"agent_background", agent_background}};
    launch_env["DISPLAY"] = desk_->display();
    launch();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(eventually([&] {
      auto shown = window_ids_in(tool("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(b->process().pid())}), false);
      window_ = shown.size() == 1 ? shown[0] : 0;
      return window_ != 0;
    })) << b->process().err_so_far();
    // Framed: openbox has managed it, and made its decision about the focus.
    ASSERT_TRUE(eventually([&] { return tool("/usr/bin/xprop", {"-id", std::to_string(window_), "_NET_FRAME_EXTENTS"}).find('=') != std::string::npos; }));
    ASSERT_TRUE(eventually([&] {
      auto stack = window_ids_in(tool("/usr/bin/xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}), true);
      return !stack.empty() && stack.back() == window_;
    })) << tool("/usr/bin/xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    ClientRect r = client_rect();
    Shot drawn = capture_screen(desk_->display(), shots_.path() / "drawn.ppm");
    ASSERT_TRUE(eventually([&] {
      drawn = capture_screen(desk_->display(), shots_.path() / "drawn.ppm");
      const int chrome = count_colour(drawn, r.x, r.y, r.x + r.width, r.y + r.height, kChromeLight, 6) +
                         count_colour(drawn, r.x, r.y, r.x + r.width, r.y + r.height, kChromeDark, 6);
      return chrome > r.width * r.height / 10;
    })) << "the chrome never showed in " << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  }

  std::string tool(const std::string& program, std::vector<std::string> args) {
    return qt::run_process(program, std::move(args), tools_).out;
  }
  unsigned long active_window() {
    auto ids = window_ids_in(tool("/usr/bin/xprop", {"-root", "_NET_ACTIVE_WINDOW"}), true);
    return ids.empty() ? 0 : ids[0];
  }
  ClientRect client_rect() {
    std::string text = tool("/usr/bin/xwininfo", {"-id", std::to_string(window_)});
    auto field = [&](const char* name) {
      auto at = text.find(name);
      return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + std::strlen(name));
    };
    return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
  }
  bool browser_says_focused() { return result("status").value("window_focused", false); }
  bool person_lost_focus() { return person_->out_so_far().find("FocusOut event") != std::string::npos; }

  std::unique_ptr<qt::ManagedDisplay> desk_;
  qt::ProcessOptions tools_;
  std::unique_ptr<qt::ChildProcess> person_;
  unsigned long person_window_ = 0, window_ = 0;
  qt::TempDir shots_;
};

TEST_F(BackgroundStartE2e, InTheBackgroundTheWindowShowsInFrontAndTheKeyboardStaysWithThePerson) {
  start_browser(true);
  if (HasFatalFailure()) return;
  // The decision was openbox's as it framed the window, and the chrome has drawn since: a focus taken at
  // any point of the start would show here.
  EXPECT_EQ(active_window(), person_window_);
  EXPECT_FALSE(person_lost_focus()) << person_->out_so_far();
  EXPECT_FALSE(browser_says_focused());

  // A person's click takes the window as it would any other.
  ClientRect r = client_rect();
  auto clicked = qt::run_process("/usr/bin/xdotool", {"mousemove", "--sync", std::to_string(r.x + r.width / 2),
                                                      std::to_string(r.y + r.height / 2), "click", "1"}, tools_);
  ASSERT_TRUE(clicked.exited(0)) << clicked.err;
  ASSERT_TRUE(eventually([&] { return active_window() == window_; })) << active_window();
  EXPECT_TRUE(eventually([&] { return browser_says_focused(); }));
  EXPECT_TRUE(person_lost_focus());
}

TEST_F(BackgroundStartE2e, WithTheSettingOffTheNewWindowTakesTheFocus) {
  start_browser(false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return active_window() == window_; })) << active_window();
  EXPECT_TRUE(eventually([&] { return person_lost_focus(); })) << person_->out_so_far();
  EXPECT_TRUE(eventually([&] { return browser_says_focused(); }));
}

// A sidebar kept in its own window opens once the main window is in front, so it lands above it, and it
// leaves the keyboard with the person too.
TEST_F(BackgroundStartE2e, ADetachedSidebarOpensAfterTheMainWindowIsInFront) {
  agent_settings = {{"agent_background", true}, {"sidebar_dock", "window"}};
  launch_env["DISPLAY"] = desk_->display();
  launch();
  if (HasFatalFailure()) return;
  const std::string pid = std::to_string(b->process().pid());
  unsigned long main = 0, sidebar = 0;
  ASSERT_TRUE(eventually([&] {
    auto shown = window_ids_in(tool("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", pid}), false);
    auto named = window_ids_in(tool("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Quorvel sidebar$"}), false);
    if (shown.size() != 2 || named.size() != 1) return false;
    sidebar = named[0];
    main = shown[0] == sidebar ? shown[1] : shown[0];
    return main != sidebar;
  })) << b->process().err_so_far();
  std::vector<unsigned long> stack;
  ASSERT_TRUE(eventually([&] {
    stack = window_ids_in(tool("/usr/bin/xprop", {"-root", "_NET_CLIENT_LIST_STACKING"}), true);
    return std::count(stack.begin(), stack.end(), main) == 1 && std::count(stack.begin(), stack.end(), sidebar) == 1;
  })) << tool("/usr/bin/xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
  EXPECT_LT(std::find(stack.begin(), stack.end(), main) - stack.begin(),
            std::find(stack.begin(), stack.end(), sidebar) - stack.begin())
      << "the sidebar opened before the main window came to the front";
  EXPECT_EQ(active_window(), person_window_);
  EXPECT_FALSE(person_lost_focus()) << person_->out_so_far();
}

}  // namespace
}  // namespace quorvel::shell::test
