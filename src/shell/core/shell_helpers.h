// Small shared operations of the shell: log-safe command names, display names and the mapping of a page
// point to a view point.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::shell {

inline constexpr std::size_t kMaxLoggedCommandChars = 64;
inline constexpr std::size_t kMaxDisplayNameChars = 60;

// Only U+0021..U+007E kept, at most 64 of them.
std::string loggable_command_name(std::string_view text);

// Trimmed of Unicode white space; none when empty, longer than 60 characters or holding a control character.
std::optional<std::string> sanitize_display_name(std::string_view text);

// The main window's title. With an active tab: its title, else its web address's host, else "Start page"
// in the interface language; without one the English "Start page". " – Quorvel" follows; while streaming
// privacy hides pages the whole title is "Streaming privacy – Quorvel".
struct ActiveTabTitle {
  std::string title;
  std::string url;
};
std::string window_title(const std::optional<ActiveTabTitle>& active, bool streaming_privacy);

// A point of the page's viewport in the coordinates of the view that shows it; none for points outside or
// degenerate sizes.
std::optional<std::pair<double, double>> page_point_to_view_point(bool flipped, double x, double y,
                                                                  double viewport_width, double viewport_height,
                                                                  double view_width, double view_height);

}  // namespace quorvel::shell
