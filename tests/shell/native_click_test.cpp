// The mapping of an agent's click point into a page view, and the outcomes that need no window.
#include <gtest/gtest.h>

#include <limits>

#include "shell/agent/native_click.h"

namespace quorvel::shell {
namespace {

TEST(NativeClick, MappingTable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    ClickPoint p;
    double w, h;
    bool flipped;
    std::optional<MappedPoint> want;
  } cases[] = {
      {{0, 0, 800, 600}, 400, 300, true, MappedPoint{0, 0}},
      {{400, 300, 800, 600}, 400, 300, true, MappedPoint{200, 150}},
      {{799.5, 599.5, 800, 600}, 800, 600, true, MappedPoint{799.5, 599.5}},
      {{800, 10, 800, 600}, 800, 600, true, std::nullopt},   // x at the viewport width is outside
      {{10, 600, 800, 600}, 800, 600, true, std::nullopt},
      {{-0.5, 10, 800, 600}, 800, 600, true, std::nullopt},
      {{10, -1, 800, 600}, 800, 600, true, std::nullopt},
      {{0, 0, 0, 600}, 800, 600, true, std::nullopt},        // zero viewport
      {{0, 0, 800, 0}, 800, 600, true, std::nullopt},
      {{0, 0, 800, 600}, 1, 600, true, std::nullopt},        // bounds of 1 point
      {{0, 0, 800, 600}, 800, 1, true, std::nullopt},
      {{nan, 0, 800, 600}, 800, 600, true, std::nullopt},
      {{0, 0, inf, 600}, 800, 600, true, std::nullopt},
      {{0, 0, 800, 600}, 800, nan, true, std::nullopt},
      {{0, 0, 800, 600}, 400, 300, false, MappedPoint{0, 300}},  // unflipped: the top of the page is view y = height
      {{0, 150, 800, 600}, 400, 300, false, MappedPoint{0, 225}},
  };
  for (const auto& c : cases) {
    auto got = map_click_point(c.p, c.w, c.h, c.flipped);
    EXPECT_EQ(got, c.want) << c.p.x << "," << c.p.y << " in " << c.p.viewport_width << "x" << c.p.viewport_height;
  }
}

TEST(NativeClick, NoTabOrRestingTabIsUnavailable) {
  BrowserContext ctx;  // no tab model: no tab has a view
  EXPECT_EQ(native_click_in_page(ctx, 7, {1, 1, 10, 10}).kind, NativeClickResult::Kind::PageUnavailable);
}

}  // namespace
}  // namespace quorvel::shell
