// Small shared operations of the shell: log-safe command names, display names, the page-input caches and
// the mapping of a page point to a view point.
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
inline constexpr std::size_t kPageInputCacheLimit = 64;

// Only U+0021..U+007E kept, at most 64 of them.
std::string loggable_command_name(std::string_view text);

// Trimmed of Unicode white space; none when empty, longer than 60 characters or holding a control character.
std::optional<std::string> sanitize_display_name(std::string_view text);

// Inserts into a bounded page-input cache: a known key is replaced; a new key into a cache of 64 or more
// entries empties it first (all at once, not least recently used).
template <typename Input>
void cache_page_input(std::map<uint64_t, Input>& cache, uint64_t key, Input input) {
  if (auto it = cache.find(key); it != cache.end()) {
    it->second = std::move(input);
    return;
  }
  if (cache.size() >= kPageInputCacheLimit) cache.clear();
  cache.emplace(key, std::move(input));
}

// A point of the page's viewport in the coordinates of the view that shows it; none for points outside or
// degenerate sizes.
std::optional<std::pair<double, double>> page_point_to_view_point(bool flipped, double x, double y,
                                                                  double viewport_width, double viewport_height,
                                                                  double view_width, double view_height);

}  // namespace quorvel::shell
