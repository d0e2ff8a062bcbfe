// The page scan script as page web views get it (at document start, in the page's own world, main frame
// only), with the sign-in host list filled in and its "__quorvel" globals renamed to the run's random
// script namespace; and the extracting half of the search-results script, which the search-results script's
// assembler puts before the labelling half.
#pragma once

#include <string>
#include <string_view>

#include "webview/types.h"

namespace quorvel::verdict {

// The scan script as written, placeholders unfilled: the text for the page views' script table
// (chrome::PageScriptTexts::page_scan), whose preparation fills and renames it.
std::string_view scan_script_text();

// The scan script for namespace `ns`; `sign_in_hosts` is the {hosts, suffixes} object put in place of
// the placeholder (the program's sign-in list unless a test gives another).
std::string scan_script_source(std::string_view ns);
std::string scan_script_source(std::string_view ns, std::string_view sign_in_hosts);
// The scan script for the run's namespace (app::script_namespace_once).
webview::UserScript scan_user_script();

// The extracting half of the search-results script as written (namespace not yet applied): statements for
// the search-results script's function body, leaving `serp` for the labelling half.
std::string_view search_results_extract_half();

}  // namespace quorvel::verdict
