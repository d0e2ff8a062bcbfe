#include "verdict/page_scripts.h"

#include "app/once_values.h"
#include "chrome/sensitive.h"
#include "verdict/engine_hosts.h"

namespace quorvel::verdict {

namespace embedded {
extern const std::string_view kScanJs;
extern const std::string_view kSearchResultsExtractJs;
extern const std::string_view kSearchResultsLabelJs;
extern const std::string_view kContentFilterJs;
}  // namespace embedded

namespace {
constexpr std::string_view kPrefix = "__quorvel";
}

std::string with_namespace(std::string_view text, std::string_view ns) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, from)) {
    out.append(text.substr(from, at - from)).append(ns);
    from = at + kPrefix.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string scan_script_source(std::string_view ns, std::string_view sign_in_hosts) {
  std::string script = with_engine_hosts(embedded::kScanJs);
  auto at = script.find(chrome::kSensitivePlaceholder);
  if (at != std::string::npos) script.replace(at, chrome::kSensitivePlaceholder.size(), sign_in_hosts);
  return with_namespace(script, ns);
}

std::string scan_script_source(std::string_view ns) {
  return with_namespace(chrome::fill_sensitive_placeholder(with_engine_hosts(embedded::kScanJs)), ns);
}

std::string search_results_script_source(std::string_view ns) {
  std::string body = "(function () {\n'use strict';\nvar ENGINES = /*@ENGINES@*/;\n";
  body += embedded::kSearchResultsExtractJs;
  body += "\n";
  body += embedded::kSearchResultsLabelJs;
  body += "\n})();\n";
  return with_namespace(with_engine_hosts(body), ns);
}

std::string content_filter_script() { return with_engine_hosts(embedded::kContentFilterJs); }

webview::UserScript scan_user_script() {
  return {scan_script_source(app::script_namespace_once()), true, ""};
}

webview::UserScript search_results_user_script() {
  return {search_results_script_source(app::script_namespace_once()), true, ""};
}

}  // namespace quorvel::verdict
