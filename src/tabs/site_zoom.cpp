#include "tabs/site_zoom.h"

#include <cmath>

#include "url/url.h"

namespace quorvel::tabs {

double zoom_step(double current, ZoomOp op) {
  switch (op) {
    case ZoomOp::Reset: return 1.0;
    case ZoomOp::In: {
      double above = current + 0.000001;
      for (double step : kZoomSteps) {
        if (step > above) return step;
      }
      return kMaxZoom;
    }
    case ZoomOp::Out: {
      double below = current - 0.000001;
      for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
        if (*it < below) return *it;
      }
      return kMinZoom;
    }
  }
  return 1.0;
}

double clamp_zoom(double level) {
  return std::isfinite(level) && level >= kMinZoom && level <= kMaxZoom ? level : 1.0;
}

std::optional<std::string> site_zoom_key(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed || !parsed->has_host()) return std::nullopt;
  std::string host(parsed->host_serialized());
  if (host.empty()) return std::nullopt;
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return host;
}

std::optional<double> SiteZoomCache::get(std::string_view host, bool is_private) const {
  std::string key(host);
  if (is_private) {
    if (auto it = private_.find(key); it != private_.end()) return it->second;
  }
  if (auto it = regular_.find(key); it != regular_.end()) return it->second;
  return std::nullopt;
}

void SiteZoomCache::set(const std::string& host, bool is_private, double level) {
  auto& map = is_private ? private_ : regular_;
  if (map.size() >= kMaxZoomHosts && !map.contains(host)) map.clear();
  map[host] = level;
}

SiteZoomCache& site_zoom_cache() {
  thread_local SiteZoomCache cache;
  return cache;
}

}  // namespace quorvel::tabs
