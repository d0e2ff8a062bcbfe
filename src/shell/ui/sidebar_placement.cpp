/*
 * Works by arithmetic alone, with no state and no calls to the windowing system. A saved rectangle
 * that passes the monitor test is returned unchanged; otherwise one is derived from the main
 * window's frame and scale. Sums are done in 64 bits and narrowed last, so positions near the
 * 32-bit limits do not wrap.
 */
#include "shell/ui/sidebar_placement.h"

#include <cmath>
#include <limits>

namespace quorvel::shell {

int32_t clamp_position(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  // Compared before the cast, because converting a double that lies outside the target type's
  // range is undefined in C++.
  if (r <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (r >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

uint32_t clamp_size(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r <= 0) return 0;
  if (r >= std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

bool monitor_holds_corner(const MonitorRect& m, const app::WindowRect& r) {
  int64_t cx = int64_t{r.x} + kCornerMargin;
  int64_t cy = int64_t{r.y} + kCornerMargin;
  return m.x < cx && cx < m.x + m.width && m.y <= r.y && cy < m.y + m.height;
}

std::optional<app::WindowRect> usable_saved_rect(const std::optional<app::WindowRect>& saved,
                                                 const std::vector<MonitorRect>& monitors) {
  if (!saved || saved->width == 0 || saved->height == 0) return std::nullopt;
  for (const auto& m : monitors)
    if (monitor_holds_corner(m, *saved)) return saved;
  return std::nullopt;
}

app::WindowRect default_sidebar_rect(const MainWindowPlacement& main) {
  uint32_t width = clamp_size(kSidebarWidthPoints * main.scale);
  uint32_t height = clamp_size(main.frame_height_points * main.scale);
  int64_t main_x = main.x.value_or(0);
  int64_t main_width = clamp_size(main.frame_width_points * main.scale);
  int64_t x = main_x - int64_t{width} - kSidebarGap;
  // On a monitor 0 to 1920 at scale 1, a main window at x 100 gives 100 - 320 - 8 = -228, off the
  // left edge. If it is 1000 wide, the right side starts at 1108 and ends at 1428, which fits; if
  // 1700 wide, 1808 + 320 passes 1920 and x becomes 116.
  if (main.monitor && x < main.monitor->x) {
    int64_t right = main_x + main_width + kSidebarGap;
    x = right + int64_t{width} <= main.monitor->x + main.monitor->width ? right : main_x + kSidebarOverlap;
  }
  return {clamp_position(static_cast<double>(x)), main.y.value_or(0), width, height};
}

app::WindowRect sidebar_window_rect(const std::optional<app::WindowRect>& saved, const std::vector<MonitorRect>& monitors,
                                    const MainWindowPlacement& main) {
  if (auto r = usable_saved_rect(saved, monitors)) return *r;
  return default_sidebar_rect(main);
}

}  // namespace quorvel::shell
