// Where the detached sidebar window opens: the saved rectangle when a monitor still holds its corner, else
// beside the main window (left, right, or overlapping it when neither side has room). All in physical
// pixels. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/state_file.h"

namespace quorvel::shell {

inline constexpr double kSidebarWidthPoints = 320;
inline constexpr int32_t kSidebarGap = 8;
inline constexpr int32_t kSidebarOverlap = 16;
inline constexpr int64_t kCornerMargin = 48;

struct MonitorRect {
  int64_t x = 0, y = 0, width = 0, height = 0;
};

// Rounded half away from zero and clamped to the 32-bit signed range; not-a-number gives 0.
int32_t clamp_position(double v);
// Rounded half away from zero and clamped to 0 .. 4,294,967,295; not-a-number gives 0.
uint32_t clamp_size(double v);

// A monitor holds the corner generously: x < corner x + 48 < x + width, y <= corner y, corner y + 48 < y + height.
bool monitor_holds_corner(const MonitorRect& monitor, const app::WindowRect& rect);

// The saved rectangle when its width and height are not zero and some monitor holds its corner.
std::optional<app::WindowRect> usable_saved_rect(const std::optional<app::WindowRect>& saved,
                                                 const std::vector<MonitorRect>& monitors);

struct MainWindowPlacement {
  std::optional<int32_t> x, y;  // outer position, none when it cannot be read (counts as 0)
  double frame_width_points = 0;
  double frame_height_points = 0;
  double scale = 1;
  std::optional<MonitorRect> monitor;  // the main window's monitor, when known
};

app::WindowRect default_sidebar_rect(const MainWindowPlacement& main);

app::WindowRect sidebar_window_rect(const std::optional<app::WindowRect>& saved, const std::vector<MonitorRect>& monitors,
                                    const MainWindowPlacement& main);

}  // namespace quorvel::shell
