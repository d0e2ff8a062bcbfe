// What verdict presentation redoes on every tab after a settings change: the content filter's
// configuration, and the search labels (or, when the snippet filter changed, a fresh report of the page's
// results, since snippet scores are only kept while it is on).
#pragma once

#include <vector>

#include "verdict/presentation_host.h"

namespace quorvel::verdict {

void refresh_tabs_after_settings(PresentationHost& host, const std::vector<TabId>& tabs, const app::Settings& old);

}  // namespace quorvel::verdict
