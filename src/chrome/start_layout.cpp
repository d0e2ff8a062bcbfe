#include "chrome/start_layout.h"

#include <array>

namespace quorvel::chrome {

namespace {

// Languages written right to left: the chrome mirrors its columns for them.
constexpr std::array<std::string_view, 4> kRightToLeft = {"ar", "fa", "he", "ur"};

bool right_to_left(std::string_view language) {
  for (std::string_view tag : kRightToLeft)
    if (language == tag) return true;
  return false;
}

}  // namespace

std::optional<ForeseenArea> foreseen_page_area(int width, int height, const app::Settings& settings,
                                               std::string_view language) {
  if (width <= kFoldedChromeMaxWidth || height <= kTopBarHeight) return std::nullopt;
  // A canvas appearance, another dock or a mirrored layout moves the columns.
  if (settings.canvas_layout || settings.sidebar_dock != app::SidebarDock::Right || right_to_left(language))
    return std::nullopt;
  return ForeseenArea{kTabRailWidth, kTopBarHeight, width - kTabRailWidth - kReadSidebarWidth, height - kTopBarHeight};
}

}  // namespace quorvel::chrome
