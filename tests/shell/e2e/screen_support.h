// Screenshots of a private X display for browser tests: a display of its own (so no other test's window is
// in the picture) and its root window captured as RGB pixels. A test looks at the screen once it shows what
// the test waits for (capture_when), never after a pause: a busy machine paints late, not differently.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/e2e/browser_support.h"
#include "test_support/x_server.h"

namespace quorvel::shell::test {

struct Shot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const {
    std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Whether every channel of `px` is within `by` of `want`.
inline bool near_colour(std::array<int, 3> px, std::array<int, 3> want, int by) {
  for (int i = 0; i < 3; ++i)
    if (px[i] - want[i] > by || want[i] - px[i] > by) return false;
  return true;
}

// Pixels within `by` of `colour` in the box [x0, x1) x [y0, y1), clipped to the shot.
inline int count_colour(const Shot& s, int x0, int y0, int x1, int y1, std::array<int, 3> colour, int by) {
  int n = 0;
  for (int y = y0 < 0 ? 0 : y0; y < (y1 < s.height ? y1 : s.height); ++y)
    for (int x = x0 < 0 ? 0 : x0; x < (x1 < s.width ? x1 : s.width); ++x) n += near_colour(s.at(x, y), colour, by);
  return n;
}

// The root window of `display` as it shows now, through `file`; empty when it could not be captured.
inline Shot capture_screen(const std::string& display, const std::filesystem::path& file) {
  auto root = qt::capture_root(display, file);
  Shot s;
  s.width = root.width;
  s.height = root.height;
  s.rgb = std::move(root.rgb);
  return s;
}

class PrivateDisplay {
 public:
  PrivateDisplay() {
    if (auto server = qt::start_x_server("1400x1000x24", 600s)) {
      xvfb_ = std::move(server->process);
      name_ = server->display;
    }
  }
  const std::string& name() const { return name_; }
  Shot capture(const std::filesystem::path& file) { return capture_screen(name_, file); }
  // Captures the screen until `shows` holds for a shot, and gives that shot. The test waits for the paint
  // itself, so a negative check belongs in the same shot as a positive one that proves the frame came
  // (the corner beside a painted page, no highlight on a painted text). `bound` only guards against a
  // screen that never comes; then the last shot is given, for the test's own checks to fail on.
  Shot capture_when(const std::filesystem::path& file, const std::function<bool(const Shot&)>& shows,
                    std::chrono::milliseconds bound = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    Shot s;
    do {
      s = capture(file);
      if (s.width > 0 && shows(s)) return s;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return s;
  }

 private:
  // The server lives as long as this object: a test that runs long on a busy machine keeps its screen
  // (CTest's time limit is what stops a test that hangs).
  std::unique_ptr<qt::ChildProcess> xvfb_;
  std::string name_;
};

// Presses a key (through `press`) until `done`, a chrome expression, is true, at most `most` times. Each
// press is waited for (the focus has left the element it was on) before `done` is read again, so a key
// handled late cannot carry the focus past the element looked for.
inline bool press_until_focus(Browser& b, const std::function<void()>& press, const std::string& done, int most) {
  for (int i = 0; i < most; ++i) {
    if (b.eval(done) == "true") return true;
    b.eval("window.__beforeKey = document.activeElement; 1");
    press();
    if (!eventually([&] { return b.eval("document.activeElement !== window.__beforeKey") == "true"; })) return false;
  }
  return b.eval(done) == "true";
}

// Real pointer and keys on one display, and where the chrome's page coordinates lie on the screen.
class Input {
 public:
  explicit Input(std::string display) { o_.env["DISPLAY"] = std::move(display); }
  bool run(std::vector<std::string> args) {
    auto r = qt::run_process("/usr/bin/xdotool", std::move(args), o_);
    if (!r.exited(0)) ADD_FAILURE() << "xdotool: " << r.exit_status << " " << r.err;
    return r.exited(0);
  }
  // The pointer comes to the spot before the click, as a hand brings it, so the view under it has seen it
  // arrive. xdotool's --sync waits for the pointer to move, and a pointer already on the spot never does:
  // it would wait out xdotool's own bound (about 15 s) before every click given again where the last one
  // was. Such a pointer goes a pixel aside first.
  // Two presses on one spot within the toolkit's double-click time (GTK's 400 ms) are one double click,
  // which selects a word in a page: a click given again so soon waits out the rest of that time, as a
  // person's two separate clicks are apart.
  bool click(int x, int y, int button = 1) {
    if (pointer_at(x, y) && !run({"mousemove", "--sync", std::to_string(x + 1), std::to_string(y)})) return false;
    if (!run({"mousemove", "--sync", std::to_string(x), std::to_string(y)})) return false;
    constexpr auto kDoubleClickTime = std::chrono::milliseconds(500);
    const auto since = std::chrono::steady_clock::now() - last_click_;
    if (std::abs(x - last_x_) <= 5 && std::abs(y - last_y_) <= 5 && since < kDoubleClickTime)
      std::this_thread::sleep_for(kDoubleClickTime - since);
    const bool clicked = run({"click", std::to_string(button)});
    last_click_ = std::chrono::steady_clock::now();
    last_x_ = x;
    last_y_ = y;
    return clicked;
  }
  bool pointer_at(int x, int y) {
    const std::string at = out({"getmouselocation", "--shell"});
    return at.starts_with("X=" + std::to_string(x) + "\n") && at.find("\nY=" + std::to_string(y) + "\n") != std::string::npos;
  }
  std::string out(std::vector<std::string> args) { return qt::run_process("/usr/bin/xdotool", std::move(args), o_).out; }
  // How many windows are mapped on the display: a list's menu or a pop-over opens one of its own.
  int visible_windows() {
    std::string listed = out({"search", "--onlyvisible", "--maxdepth", "1", "--name", ""});
    return static_cast<int>(std::count(listed.begin(), listed.end(), '\n'));
  }
  // Clicks a list (a select element) to give it the focus, waits for the menu the click opens, and closes
  // that menu with Escape once it is up: keys pressed before then would reach the menu, not the list.
  bool click_list_and_close_its_menu(int x, int y) {
    const int before = visible_windows();
    if (!click(x, y)) return false;
    if (!eventually([&] { return visible_windows() > before; })) return false;
    if (!run({"key", "Escape"})) return false;
    return eventually([&] { return visible_windows() <= before; });
  }

  // The screen position of the chrome's (0, 0), found by clicking a quiet spot of the rail. A click that
  // comes before the window is on the screen reaches nobody, so the click is repeated (a second apart, never
  // a double click) until the chrome has seen one; the bound only guards against a window that never comes.
  bool locate(Browser& b, int screen_x, int screen_y) {
    b.eval("window.__at = null; addEventListener('pointerdown', e => { window.__at = [e.clientX, e.clientY]; },"
           " {once: true, capture: true}); 1");
    for (auto bound = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < bound;) {
      if (!click(screen_x, screen_y)) return false;
      for (auto again = std::chrono::steady_clock::now() + 1s; std::chrono::steady_clock::now() < again;) {
        auto at = b.eval_json("JSON.stringify(window.__at)");
        if (at.is_array()) {
          dx_ = screen_x - static_cast<int>(std::lround(at[0].get<double>()));
          dy_ = screen_y - static_cast<int>(std::lround(at[1].get<double>()));
          return true;
        }
        std::this_thread::sleep_for(50ms);
      }
    }
    return false;
  }
  // The centre of the element `selector` finds (the expression may pick one), on the screen.
  std::optional<std::pair<int, int>> centre(Browser& b, const std::string& element) {
    auto r = b.eval_json("(() => { const e = " + element + "; if (!e) return 'null'; const r = e.getBoundingClientRect();"
                         " return JSON.stringify([r.left + r.width / 2, r.top + r.height / 2]); })()");
    if (!r.is_array()) return std::nullopt;
    return std::pair{static_cast<int>(r[0].get<double>()) + dx_, static_cast<int>(r[1].get<double>()) + dy_};
  }
  // The same, waiting for the element to appear (the bound only guards against one that never does).
  std::optional<std::pair<int, int>> wait_centre(Browser& b, const std::string& element) {
    for (auto bound = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < bound;) {
      if (auto c = centre(b, element)) return c;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }
  // The active window's position as the window manager reports it.
  std::optional<std::pair<int, int>> window_position() {
    std::string text = out({"getactivewindow", "getwindowgeometry"});
    auto at = text.find("Position: ");
    int x = 0, y = 0;
    if (at == std::string::npos || std::sscanf(text.c_str() + at, "Position: %d,%d", &x, &y) != 2) return std::nullopt;
    return std::pair{x, y};
  }
  int dx() const { return dx_; }
  int dy() const { return dy_; }

 private:
  std::chrono::steady_clock::time_point last_click_{};
  int last_x_ = -100, last_y_ = -100;
  qt::ProcessOptions o_;
  int dx_ = 0, dy_ = 0;
};

// A click on the chrome, then a wait for the chrome to have taken it (its pointerup seen), so that a key
// pressed next finds the focus the click moved. A click the chrome never sees is not failed here: the test's
// own check after it says what it expected. Other buttons may open a native menu, which takes the release.
inline bool click_taken(Browser& b, Input& input, int x, int y, int button) {
  if (button != 1) return input.click(x, y, button);
  b.eval("window.__pointerUp = false; addEventListener('pointerup', () => { window.__pointerUp = true; },"
         " {once: true, capture: true}); 1");
  if (!input.click(x, y, button)) return false;
  eventually([&] { return b.eval("window.__pointerUp") == "true"; }, std::chrono::seconds(15));
  return true;
}

// Scrolls the first element `selector` matches into the middle of its panel and clicks its centre, waiting
// for the chrome to take the click. A panel that has just opened may still lay itself out again (its state
// arrives after its first drawing), so the click waits until the element's centre holds still between two
// reads and is the element itself, not something drawn over it.
inline void click_in_view(Browser& b, Input& input, const std::string& selector) {
  const std::string q = "document.querySelector(" + base::json(selector).dump() + ")";
  ASSERT_EQ(b.eval("(() => { const e = " + q + "; if (!e) return false; e.scrollIntoView({block: 'center'}); return true; })()"),
            "true") << selector;
  const std::string hit = "(() => { const e = " + q + "; if (!e) return 'null'; const r = e.getBoundingClientRect();"
                          " const x = r.left + r.width / 2, y = r.top + r.height / 2; const t = document.elementFromPoint(x, y);"
                          " return t && e.contains(t) ? JSON.stringify([Math.round(x), Math.round(y)]) : 'null'; })()";
  std::string last;
  ASSERT_TRUE(eventually([&] {
    std::string now = b.eval(hit);
    if (now == "null" || now != last) {
      last = now;
      return false;
    }
    return true;
  })) << selector << " never held still where it can be clicked";
  auto at = input.wait_centre(b, q);
  ASSERT_TRUE(at) << selector;
  ASSERT_TRUE(click_taken(b, input, at->first, at->second, 1)) << selector;
}

// Focuses the browser's window on a display without a window manager and finds the chrome on screen.
inline void take_focus(Browser& b, Input& input, const std::string& display) {
  qt::ProcessOptions o;
  o.env["DISPLAY"] = display;
  auto windows = qt::run_process("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(b.process().pid())}, o);
  std::string xid = windows.out.substr(0, windows.out.find('\n'));
  ASSERT_FALSE(xid.empty()) << windows.err;
  qt::run_process("/usr/bin/xdotool", {"windowfocus", "--sync", xid}, o);
  ASSERT_TRUE(input.locate(b, 100, 700));
}

}  // namespace quorvel::shell::test
