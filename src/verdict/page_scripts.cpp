#include "verdict/page_scripts.h"

#include "verdict/engine_hosts.h"

namespace quorvel::verdict {
namespace embedded {
extern const std::string_view kSearchResultsLabelJs;
extern const std::string_view kContentFilterJs;
}  // namespace embedded

std::string content_filter_script() { return with_engine_hosts(embedded::kContentFilterJs); }

std::string search_results_script(std::string_view extract_half) {
  std::string body = "(function () {\n'use strict';\nvar ENGINES = /*@ENGINES@*/;\n";
  body += extract_half;
  body += "\n";
  body += embedded::kSearchResultsLabelJs;
  body += "\n})();\n";
  return with_engine_hosts(body);
}

}  // namespace quorvel::verdict
