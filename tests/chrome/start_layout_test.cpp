// The page area foreseen from the window before the chrome reports one: the default arrangement only.
#include "chrome/start_layout.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel::chrome {
namespace {

// Both expected areas start at 200,48 and are 520 narrower and 48 lower than the window: 1320 by
// 816 gives 800 by 768, and 1000 by 600 gives 480 by 552. A width of 999 or a height of 48 gives
// no area.
TEST(StartLayout, OnlyTheDefaultArrangementIsForeseen) {
  struct Case {
    const char* name;
    int width, height;
    // Edits freshly built settings, so an empty lambda stands for the default arrangement.
    std::function<void(app::Settings&)> change;
    const char* language;
    std::optional<ForeseenArea> area;
  } cases[] = {
      {"the start-up window", 1320, 816, [](app::Settings&) {}, "en", ForeseenArea{200, 48, 800, 768}},
      {"the narrowest window that keeps the read beside the page", 1000, 600, [](app::Settings&) {}, "de",
       ForeseenArea{200, 48, 480, 552}},
      {"a window narrow enough to fold the read away", 999, 600, [](app::Settings&) {}, "en", std::nullopt},
      {"a window no higher than the top bar", 1320, 48, [](app::Settings&) {}, "en", std::nullopt},
      {"a canvas appearance", 1320, 816, [](app::Settings& s) { s.canvas_layout = base::ordered_json::object(); },
       "en", std::nullopt},
      {"the read docked on the left", 1320, 816, [](app::Settings& s) { s.sidebar_dock = app::SidebarDock::Left; },
       "en", std::nullopt},
      {"the read in a window of its own", 1320, 816,
       [](app::Settings& s) { s.sidebar_dock = app::SidebarDock::Window; }, "en", std::nullopt},
      {"a language written right to left", 1320, 816, [](app::Settings&) {}, "he", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app::Settings settings;
    c.change(settings);
    auto area = foreseen_page_area(c.width, c.height, settings, c.language);
    // Once both sides agree, the check below on one of them also guards the reads of the other. A
    // mismatch ends the whole test, so later cases do not run.
    ASSERT_EQ(area.has_value(), c.area.has_value());
    if (!area) continue;
    EXPECT_EQ(area->x, c.area->x);
    EXPECT_EQ(area->y, c.area->y);
    EXPECT_EQ(area->width, c.area->width);
    EXPECT_EQ(area->height, c.area->height);
  }
}

}  // namespace
}  // namespace quorvel::chrome
