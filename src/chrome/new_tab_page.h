// The start page of a tab without an address, in its normal and private forms: one HTML text from a
// fixed template, translated in place by the locale runtime it carries.
#pragma once

#include <string>

namespace quorvel::chrome {

// The page in the current interface language. It defines window.quorvelToday(counts) and posts
// {"kind":"shortcut","action":"focus_address"} when its search field is clicked, with "text" (what was typed
// so far) when something is typed into it.
std::string render_new_tab_page(bool is_private);
// The same for a given language tag.
std::string render_new_tab_page_in(bool is_private, const std::string& language);

}  // namespace quorvel::chrome
