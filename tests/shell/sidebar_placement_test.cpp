// Where the detached sidebar window opens: the saved-rectangle rules and the default placement beside the
// main window at scales 1 and 2.
#include <gtest/gtest.h>

#include <cmath>

#include "shell/ui/sidebar_placement.h"

namespace quorvel::shell {
namespace {

const std::vector<MonitorRect> kOneMonitor = {{0, 0, 1920, 1080}};

TEST(SidebarPlacement, SavedRectangleTable) {
  struct Case {
    app::WindowRect saved;
    std::vector<MonitorRect> monitors;
    bool used;
  } cases[] = {
      {{100, 100, 320, 700}, kOneMonitor, true},
      {{100, 100, 0, 700}, kOneMonitor, false},             // zero width
      {{100, 100, 320, 0}, kOneMonitor, false},             // zero height
      {{2000, 100, 320, 700}, kOneMonitor, false},          // its monitor is gone
      {{2000, 100, 320, 700}, {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}, true},
      {{-48, 0, 320, 700}, kOneMonitor, false},             // corner x + 48 must be right of the monitor's x
      {{-47, 0, 320, 700}, kOneMonitor, true},
      {{1871, 0, 320, 700}, kOneMonitor, true},             // x + 48 = 1919
      {{1872, 0, 320, 700}, kOneMonitor, false},            // x + 48 = 1920 is not inside
      {{10, -1, 320, 700}, kOneMonitor, false},             // y must not be above the monitor
      {{10, 1031, 320, 700}, kOneMonitor, true},
      {{10, 1032, 320, 700}, kOneMonitor, false},
  };
  for (const auto& c : cases) {
    auto got = usable_saved_rect(c.saved, c.monitors);
    EXPECT_EQ(got.has_value(), c.used) << c.saved.x << "," << c.saved.y << " " << c.saved.width << "x" << c.saved.height;
    if (got) {
      EXPECT_EQ(*got, c.saved);
    }
  }
  EXPECT_FALSE(usable_saved_rect(std::nullopt, kOneMonitor));
}

TEST(SidebarPlacement, DefaultBesideTheMainWindow) {
  struct Case {
    MainWindowPlacement main;
    app::WindowRect want;
  } cases[] = {
      // Room on the left.
      {{600, 50, 1000, 800, 1, MonitorRect{0, 0, 1920, 1080}}, {272, 50, 320, 800}},
      // At the left edge with room on the right: 8 pixels right of it.
      {{0, 50, 1000, 800, 1, MonitorRect{0, 0, 1920, 1080}}, {1008, 50, 320, 800}},
      // No room on either side: 16 pixels right of its left edge.
      {{0, 0, 1800, 800, 1, MonitorRect{0, 0, 1920, 1080}}, {16, 0, 320, 800}},
      // Scale 2: 640 physical pixels wide, twice the frame's height.
      {{2000, 10, 800, 500, 2, MonitorRect{0, 0, 3840, 2160}}, {1352, 10, 640, 1000}},
      {{0, 10, 800, 500, 2, MonitorRect{0, 0, 3840, 2160}}, {1608, 10, 640, 1000}},
      // Monitor unknown: left of the main window even when off screen; unreadable position counts as 0.
      {{std::nullopt, std::nullopt, 800, 500, 1, std::nullopt}, {-328, 0, 320, 500}},
      // A second monitor to the right: its left edge is what counts.
      {{1950, 0, 1000, 700, 1, MonitorRect{1920, 0, 1920, 1080}}, {2958, 0, 320, 700}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(default_sidebar_rect(c.main), c.want) << c.main.x.value_or(-1) << " scale " << c.main.scale;
    EXPECT_EQ(sidebar_window_rect(std::nullopt, kOneMonitor, c.main), c.want);
  }
}

TEST(SidebarPlacement, RoundingAndClamping) {
  EXPECT_EQ(clamp_position(2.5), 3);
  EXPECT_EQ(clamp_position(-2.5), -3);
  EXPECT_EQ(clamp_position(NAN), 0);
  EXPECT_EQ(clamp_position(1e12), INT32_MAX);
  EXPECT_EQ(clamp_position(-1e12), INT32_MIN);
  EXPECT_EQ(clamp_size(-3), 0u);
  EXPECT_EQ(clamp_size(0.5), 1u);
  EXPECT_EQ(clamp_size(1e12), UINT32_MAX);
  EXPECT_EQ(clamp_size(NAN), 0u);
}

}  // namespace
}  // namespace quorvel::shell
