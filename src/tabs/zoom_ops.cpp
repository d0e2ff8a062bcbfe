// Zooming a tab and remembering the level per site.
#include <cmath>
#include <cstdio>

#include "tabs/model.h"
#include "url/predicates.h"

namespace quorvel::tabs {

void TabModel::set_tab_zoom(TabId id, double level) {
  level = clamp_zoom(level);
  Tab* tab = tab_entry(id);
  if (tab != nullptr) {
    tab->zoom = level;
    if (tab->webview) tab->webview->set_zoom(level);
  }
  if (active_tab == id && tab != nullptr) {
    host_.post_to_chrome(base::json{{"type", "zoom"}, {"tab", id}, {"level", level}});
  }
  host_.schedule_session_save();
}

void TabModel::zoom_step_command(ZoomOp op) {
  if (!active_tab) return;
  TabId id = *active_tab;
  Tab* tab = tab_entry(id);
  double current = tab != nullptr ? tab->zoom : 1.0;
  double level = zoom_step(current, op);
  set_tab_zoom(id, level);
  tab = tab_entry(id);
  if (tab == nullptr || !url::is_http_url(tab->url)) return;
  auto key = site_zoom_key(tab->url);
  if (!key) return;
  site_zoom_cache().set(*key, tab->is_private, level);
  if (tab->is_private || !host_.settings().history_enabled) return;
  host_.store_site_zoom(*key, level);
}

void TabModel::apply_site_zoom(TabId id, const std::string& address) {
  auto key = site_zoom_key(address);
  if (!key) {
    set_tab_zoom(id, 1.0);
    return;
  }
  bool is_private = tab_is_private(id);
  if (auto level = site_zoom_cache().get(*key, is_private)) {
    set_tab_zoom(id, *level);
    return;
  }
  set_tab_zoom(id, 1.0);
  std::string host = *key;
  host_.read_site_zoom(host, [id, host](TabModel& m, base::Result<std::optional<double>> stored) {
    m.apply_stored_site_zoom(id, host, std::move(stored));
  });
}

void TabModel::apply_stored_site_zoom(TabId id, const std::string& host, base::Result<std::optional<double>> stored) {
  if (!stored) {
    std::fprintf(stderr, "could not read the site zoom: %s\n", stored.error().to_string().c_str());
    return;
  }
  double level = 1.0;
  if (*stored && std::isfinite(**stored) && **stored >= 0.249999 && **stored <= 5.000001) level = **stored;
  SiteZoomCache& cache = site_zoom_cache();
  if (!cache.has_regular(host)) cache.set(host, false, level);
  Tab* tab = tab_entry(id);
  if (tab == nullptr || !url::is_http_url(tab->url)) return;
  // A tab that moved on to another site keeps the level it has now.
  if (site_zoom_key(tab->url) != host) return;
  if (auto remembered = cache.get(host, tab->is_private)) set_tab_zoom(id, *remembered);
}

}  // namespace quorvel::tabs
