// The page scripts of page judging and verdict presentation as page web views get them: the scan script
// (snapshots for the scan workers), the search-results script (its extracting half, then its labelling
// half, in one function body) and the in-page content filter. They run at document start in the page's
// own world, in the main frame only; their "__quorvel" globals are renamed to the run's random script
// namespace, the engine host table fills their "/*@ENGINES@*/" placeholders, and the scan script and the
// content filter get the sign-in host list.
#pragma once

#include <string>
#include <string_view>

#include "webview/types.h"

namespace quorvel::verdict {

// The scan script for namespace `ns`; `sign_in_hosts` is the {hosts, suffixes} object put in place of
// the placeholder (the program's sign-in list unless a test gives another).
std::string scan_script_source(std::string_view ns);
std::string scan_script_source(std::string_view ns, std::string_view sign_in_hosts);
std::string search_results_script_source(std::string_view ns);
// The content filter with the engine host table filled in; its sign-in placeholder and "__quorvel" are
// left for the caller.
std::string content_filter_script();

// The scan and search-results scripts as user scripts for the run's namespace (app::script_namespace_once).
webview::UserScript scan_user_script();
webview::UserScript search_results_user_script();

}  // namespace quorvel::verdict
