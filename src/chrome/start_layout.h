// The page area of the chrome's own layout, known before the chrome has laid itself out: at start-up a
// page's load begins before the chrome page is up, and a view sized from this need not wait for the
// chrome's report to lay its page out in place. Only the default arrangement is foreseen (ui/chrome/
// base.css and tabs.css: the tab rail on the left, the read on the right, the top bar above); any other
// gives none, and the view waits for the report.
#pragma once

#include <optional>
#include <string_view>

#include "app/settings.h"

namespace quorvel::chrome {

// The columns and row of the default arrangement, in CSS pixels.
inline constexpr double kTabRailWidth = 200;
inline constexpr double kReadSidebarWidth = 320;
inline constexpr double kTopBarHeight = 48;
// Up to this window width the chrome folds the read away (its "tight" layout).
inline constexpr int kFoldedChromeMaxWidth = 999;

struct ForeseenArea {
  double x = 0, y = 0, width = 0, height = 0;
};

// The page area the chrome will report for a window content of `width` by `height` with these settings
// and this interface language (a resolved tag); none where the arrangement is not the default one.
std::optional<ForeseenArea> foreseen_page_area(int width, int height, const app::Settings& settings,
                                               std::string_view language);

}  // namespace quorvel::chrome
