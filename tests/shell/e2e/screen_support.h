// Screenshots of a private X display for browser tests: a display of its own (so no other test's window is
// in the picture) and its root window captured as RGB pixels (import captures WebKit views there).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/e2e/browser_support.h"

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

class PrivateDisplay {
 public:
  PrivateDisplay() : xvfb_("/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"}) {
    if (xvfb_.wait_for_output("\n", 20s)) {
      std::string out = xvfb_.out_so_far();
      name_ = ":" + out.substr(0, out.find('\n'));
    }
  }
  const std::string& name() const { return name_; }
  Shot capture(const std::filesystem::path& file) {
    auto r = qt::run_process("/usr/bin/import", {"-display", name_, "-window", "root", "-depth", "8", "ppm:" + file.string()});
    Shot s;
    if (!r.exited(0)) return s;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> s.width >> s.height >> maxval;
    in.get();
    s.rgb.resize(static_cast<std::size_t>(s.width) * s.height * 3);
    in.read(reinterpret_cast<char*>(s.rgb.data()), static_cast<std::streamsize>(s.rgb.size()));
    return s;
  }

 private:
  qt::ChildProcess xvfb_;
  std::string name_;
};

}  // namespace quorvel::shell::test
