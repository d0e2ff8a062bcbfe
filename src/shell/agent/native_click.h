// A real left click into a tab's page view, for agents: the point from the agent's last snapshot (CSS
// pixels with that snapshot's viewport size) is mapped into the view and sent through the X server's XTest
// extension, so the page sees trusted mousedown, mouseup and click events. An XTest click lands on
// whatever window is at the point, so it is sent only while our window is the topmost there and, on the
// person's display, the active one, and the pointer goes back where it was. A headless browser's display
// is its own: the window takes the focus itself and the pointer stays. Wayland and hidden or minimised
// windows give "not performed". Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/core/context.h"
#include "webview/web_view.h"

namespace quorvel::shell {

inline constexpr std::string_view kClickOutsideViewport = "The click is outside the page viewport. Take a fresh snapshot.";
inline constexpr std::string_view kClickNoTarget = "The native page has no click target. Take a fresh snapshot.";

struct ClickPoint {
  double x = 0, y = 0, viewport_width = 0, viewport_height = 0;
};

struct NativeClickResult {
  enum class Kind { PageUnavailable, NotPerformed, Clicked, Refused };
  Kind kind = Kind::NotPerformed;
  std::string message;  // the refusal, for Refused
  bool moved = false;   // for a pointer move only: the page is to see the pointer arrive
  friend bool operator==(const NativeClickResult&, const NativeClickResult&) = default;
};

struct MappedPoint {
  double x = 0, y = 0;
  friend bool operator==(const MappedPoint&, const MappedPoint&) = default;
};

// The point in a view of the given bounds (origin 0, 0): every input finite, viewport above 0, bounds above
// 1, 0 <= x < viewport width and 0 <= y < viewport height; none otherwise. In a view that is not flipped
// (y grows upwards) the fraction of y is turned over. GTK's views count as flipped.
std::optional<MappedPoint> map_click_point(const ClickPoint& point, double bounds_width, double bounds_height,
                                         bool flipped = true);

// The click in one page view; never PageUnavailable. `own_display`: the view is on the headless
// browser's own display, where nothing else takes input. `move_only`: the pointer goes to the point and
// nothing is pressed (Clicked then means moved there); the click that follows at the same point puts the
// person's pointer back where it was before the move.
NativeClickResult native_click_in_view(webview::WebView& view, const ClickPoint& point, bool own_display = false,
                                       bool move_only = false);

// The click in the current instance's tab `tab`: PageUnavailable for no such tab or a resting one.
NativeClickResult native_click_in_page(BrowserContext& ctx, TabId tab, const ClickPoint& point, bool move_only = false);

}  // namespace quorvel::shell
