// How a tab, its icon and its page are named for the chrome and for the verdict caches: the
// tab object, the icon key and the stable page key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "tabs/tab.h"
#include "verdict/correction_index.h"

namespace quorvel::tabs {

// "i" and 16 lower-case hexadecimal digits of SipHash-1-3 (zero keys) over the icon text and one 0xFF byte.
std::string tab_icon_key(std::string_view icon);

// The tab as the chrome sees it. `is_search_page` tells whether an address is a search-results page;
// `corrections` are the person's words on the page's site.
base::json tab_json(const Tab& tab, bool is_search_page, const verdict::HostCorrections& corrections = {});
// The same object written straight to compact JSON text, byte for byte what `base::dump_compact(tab_json(...))` gives,
// appended to `out`: a strip of many tabs is sent without building a JSON value per tab.
void append_tab_json_text(std::string& out, const Tab& tab, bool is_search_page,
                          const verdict::HostCorrections& corrections = {});

// The wire name of a colour ("grey" ... "orange"); empty for Unset.
std::string_view group_color_name(GroupColor colour);
// Exact, case-sensitive; Unset for any other word.
GroupColor parse_group_color(std::string_view word);

}  // namespace quorvel::tabs
