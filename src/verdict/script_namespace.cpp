#include "verdict/script_namespace.h"

#include "app/once_values.h"

namespace quorvel::verdict {

std::string with_script_namespace(std::string_view script, std::string_view ns) {
  static constexpr std::string_view kPrefix = "__quorvel";
  std::string out;
  out.reserve(script.size());
  std::size_t at = 0;
  while (true) {
    std::size_t found = script.find(kPrefix, at);
    if (found == std::string_view::npos) break;
    out.append(script.substr(at, found - at));
    out.append(ns);
    at = found + kPrefix.size();
  }
  out.append(script.substr(at));
  return out;
}

std::string with_script_namespace(std::string_view script) {
  return with_script_namespace(script, app::script_namespace_once());
}

}  // namespace quorvel::verdict
