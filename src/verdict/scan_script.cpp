#include "verdict/scan_script.h"

#include "app/once_values.h"
#include "chrome/script_namespace.h"
#include "chrome/sensitive.h"

namespace quorvel::verdict {

namespace embedded {
extern const std::string_view kScanJs;
extern const std::string_view kSearchResultsExtractJs;
}  // namespace embedded

std::string_view scan_script_text() { return embedded::kScanJs; }

std::string scan_script_source(std::string_view ns, std::string_view sign_in_hosts) {
  std::string script(embedded::kScanJs);
  auto at = script.find(chrome::kSensitivePlaceholder);
  if (at != std::string::npos) script.replace(at, chrome::kSensitivePlaceholder.size(), sign_in_hosts);
  return chrome::with_script_namespace(script, ns);
}

std::string scan_script_source(std::string_view ns) {
  return chrome::with_script_namespace(chrome::fill_sensitive_placeholder(embedded::kScanJs), ns);
}

webview::UserScript scan_user_script() {
  return {scan_script_source(app::script_namespace_once()), true, ""};
}

std::string_view search_results_extract_half() { return embedded::kSearchResultsExtractJs; }

}  // namespace quorvel::verdict
