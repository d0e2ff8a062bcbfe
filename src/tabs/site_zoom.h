// Per-site zoom levels: the zoom steps, the site memory of the main thread (a regular and a private map of
// at most 2000 hosts each) and the step rule of "zoom.step".
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvel::tabs {

inline constexpr std::array<double, 17> kZoomSteps = {0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1,  1.1,
                                                      1.25, 1.5,  1.75, 2,  2.5,  3,   4,   5};
inline constexpr double kMinZoom = 0.25;
inline constexpr double kMaxZoom = 5.0;
inline constexpr std::size_t kMaxZoomHosts = 2000;

enum class ZoomOp { In, Out, Reset };

// The level one step from `current` in the direction asked.
double zoom_step(double current, ZoomOp op);
// A finite level within 0.25 to 5, else 1.0.
double clamp_zoom(double level);
// The host as the URL parser writes it, ASCII lower case; none without a host.
std::optional<std::string> site_zoom_key(std::string_view address);

class SiteZoomCache {
 public:
  // Private tabs look in the private map first, then in the regular one.
  std::optional<double> get(std::string_view host, bool is_private) const;
  // A full map is emptied whole before a new host goes in.
  void set(const std::string& host, bool is_private, double level);
  bool has_regular(const std::string& host) const { return regular_.contains(host); }
  std::size_t size(bool is_private) const { return is_private ? private_.size() : regular_.size(); }

 private:
  std::unordered_map<std::string, double> regular_;
  std::unordered_map<std::string, double> private_;
};

// The main thread's cache, shared by every instance.
SiteZoomCache& site_zoom_cache();

}  // namespace quorvel::tabs
