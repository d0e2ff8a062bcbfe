#include "verdict/page_scripts.h"

#include "app/once_values.h"
#include "chrome/script_namespace.h"
#include "chrome/sensitive.h"
#include "verdict/engine_hosts.h"

namespace quorvel::verdict {

namespace embedded {
extern const std::string_view kScanJs;
extern const std::string_view kSearchResultsExtractJs;
extern const std::string_view kSearchResultsLabelJs;
extern const std::string_view kContentFilterJs;
}  // namespace embedded

const std::string& scan_script_text() {
  static const std::string text = with_engine_hosts(embedded::kScanJs);
  return text;
}

const std::string& search_results_script_text() {
  static const std::string text = [] {
    std::string body = "(function () {\n'use strict';\nvar ENGINES = /*@ENGINES@*/;\n";
    body += embedded::kSearchResultsExtractJs;
    body += "\n";
    body += embedded::kSearchResultsLabelJs;
    body += "\n})();\n";
    return with_engine_hosts(body);
  }();
  return text;
}

const std::string& content_filter_script_text() {
  static const std::string text = with_engine_hosts(embedded::kContentFilterJs);
  return text;
}

std::string scan_script_source(std::string_view ns, std::string_view sign_in_hosts) {
  std::string script = scan_script_text();
  auto at = script.find(chrome::kSensitivePlaceholder);
  if (at != std::string::npos) script.replace(at, chrome::kSensitivePlaceholder.size(), sign_in_hosts);
  return chrome::with_script_namespace(script, ns);
}

std::string scan_script_source(std::string_view ns) {
  return chrome::with_script_namespace(chrome::fill_sensitive_placeholder(scan_script_text()), ns);
}

std::string search_results_script_source(std::string_view ns) {
  return chrome::with_script_namespace(search_results_script_text(), ns);
}

const std::vector<std::string>& search_results_allow_list() {
  static const std::vector<std::string> list = [] {
    // Any host at the results paths: Google's search hosts run under every country's top-level domain.
    std::string duckduckgo(kDuckDuckGoDomain);
    return std::vector<std::string>{"*://*/search*", "*://*/images/search*", "*://" + duckduckgo + "/*",
                                    "*://*." + duckduckgo + "/*"};
  }();
  return list;
}

webview::UserScript scan_user_script() {
  return {scan_script_source(app::script_namespace_once()), true, std::string(webview::kPageWorld)};
}

webview::UserScript search_results_user_script() {
  return {search_results_script_source(app::script_namespace_once()), true, std::string(webview::kPageWorld),
          search_results_allow_list()};
}

}  // namespace quorvel::verdict
