// The page scripts of page judging and verdict presentation: the scan script (snapshots for the scan
// workers), the search-results script (its extracting half, then its labelling half, in one function
// body) and the in-page content filter. They run at document start in the page's own world, in the main
// frame only. The engine host table fills their "/*@ENGINES@*/" placeholders here; the page views' script
// table (chrome::PageScriptTexts) takes the *_text forms and fills the sign-in host list and renames their
// "__quorvel" globals to the run's random script namespace itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webview/types.h"

namespace quorvel::verdict {

// The texts for the page views' script table, engine host table filled in, the rest as written.
const std::string& scan_script_text();
const std::string& search_results_script_text();
const std::string& content_filter_script_text();

// The scan script for namespace `ns`; `sign_in_hosts` is the {hosts, suffixes} object put in place of
// the placeholder (the program's sign-in list unless a test gives another).
std::string scan_script_source(std::string_view ns);
std::string scan_script_source(std::string_view ns, std::string_view sign_in_hosts);
std::string search_results_script_source(std::string_view ns);

// The documents the search-results script is injected into (webview::UserScript::allow_list): every
// address at which it acts (Google's and Bing's "/search", Bing's "/images/search", any page of DuckDuckGo
// and its sub-domains) and a few more that it leaves alone, as it does any other page. Elsewhere it is not
// even compiled: about half of the script text a new document would otherwise start with.
const std::vector<std::string>& search_results_allow_list();

// The scan and search-results scripts as the browser injects them: main-frame user scripts in its own script
// world, for the run's namespace (app::script_namespace_once).
webview::UserScript scan_user_script();
webview::UserScript search_results_user_script();

}  // namespace quorvel::verdict
