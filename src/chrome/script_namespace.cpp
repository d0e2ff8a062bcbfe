#include "chrome/script_namespace.h"

#include "app/once_values.h"

namespace quorvel::chrome {

std::string with_script_namespace(std::string_view script, std::string_view ns) {
  std::string out;
  out.reserve(script.size());
  std::size_t from = 0;
  for (;;) {
    std::size_t at = script.find(kScriptGlobalPrefix, from);
    if (at == std::string_view::npos) break;
    out.append(script.substr(from, at - from));
    out.append(ns);
    from = at + kScriptGlobalPrefix.size();
  }
  out.append(script.substr(from));
  return out;
}

std::string with_script_namespace(std::string_view script) {
  return with_script_namespace(script, app::script_namespace_once());
}

}  // namespace quorvel::chrome
