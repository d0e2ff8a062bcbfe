// Real pointer and keys for e2e tests, with xdotool on a private display, and where the chrome's page
// coordinates lie on that screen.
#pragma once

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/e2e/browser_support.h"

namespace quorvel::shell::test {

// Real pointer and keys on one display, and where the chrome's page coordinates lie on the screen.
class Input {
 public:
  explicit Input(std::string display) { o_.env["DISPLAY"] = std::move(display); }
  bool run(std::vector<std::string> args) {
    auto r = qt::run_process("/usr/bin/xdotool", std::move(args), o_);
    if (!r.exited(0)) ADD_FAILURE() << "xdotool: " << r.exit_status << " " << r.err;
    return r.exited(0);
  }
  bool click(int x, int y, int button = 1) {
    return run({"mousemove", "--sync", std::to_string(x), std::to_string(y)}) && run({"click", std::to_string(button)});
  }
  std::string out(std::vector<std::string> args) { return qt::run_process("/usr/bin/xdotool", std::move(args), o_).out; }

  // The screen position of the chrome's (0, 0), found by clicking a quiet spot of the rail once.
  bool locate(Browser& b, int screen_x, int screen_y) {
    b.eval("window.__at = null; addEventListener('pointerdown', e => { window.__at = [e.clientX, e.clientY]; },"
           " {once: true, capture: true}); 1");
    if (!click(screen_x, screen_y)) return false;
    for (int i = 0; i < 50; ++i) {
      auto at = b.eval_json("JSON.stringify(window.__at)");
      if (at.is_array()) {
        dx_ = screen_x - static_cast<int>(std::lround(at[0].get<double>()));
        dy_ = screen_y - static_cast<int>(std::lround(at[1].get<double>()));
        return true;
      }
      std::this_thread::sleep_for(50ms);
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
  // The same, waiting up to two seconds for the element to appear.
  std::optional<std::pair<int, int>> wait_centre(Browser& b, const std::string& element) {
    for (int i = 0; i < 40; ++i) {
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
  qt::ProcessOptions o_;
  int dx_ = 0, dy_ = 0;
};

}  // namespace quorvel::shell::test
