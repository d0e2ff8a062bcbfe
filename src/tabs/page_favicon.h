// Page icons of tabs: the "favicon" message of a page, and the stored icons of restored tabs. An inline
// icon is decoded and re-encoded (verdict/favicon_address.h); any other icon address is never fetched, it
// only makes the tab show the icon stored earlier for its host. Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "tabs/model.h"

namespace quorvel::tabs {

// The page of `tab` reported its icon address `href` (already checked by the message decoder). Dropped
// silently for an unknown tab, a tab without an http(s) host, or an inline icon that fails its checks.
void handle_page_favicon(TabModel& model, TabId tab, std::string_view href);

// The (host, icon) pairs the restored tabs' lookup found: every tab that has no icon yet and whose host
// has one shows it. A failed lookup changes nothing; nothing set here is stored again.
void apply_stored_favicons(TabModel& model,
                           const base::Result<std::vector<std::pair<std::string, std::string>>>& found);

}  // namespace quorvel::tabs
