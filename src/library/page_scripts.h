// The library's page script: the highlight bar injected into top-level http and https pages, in the page's
// world, where the "ipc" channel is. The page web view builder adds it as the highlight slot's script.
#pragma once

#include <string_view>

namespace quorvel::library {

namespace embedded {
extern const std::string_view kHighlightToolbarJs;
}

inline std::string_view highlight_toolbar_script() { return embedded::kHighlightToolbarJs; }

}  // namespace quorvel::library
