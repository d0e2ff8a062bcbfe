#include "chrome/script_namespace.h"

#include "app/once_values.h"
#include "base/strings.h"

namespace quorvel::chrome {

std::string with_script_namespace(std::string_view script, std::string_view ns) {
  return base::replace_all(script, kScriptGlobalPrefix, ns);
}

std::string with_script_namespace(std::string_view script) {
  return with_script_namespace(script, app::script_namespace_once());
}

}  // namespace quorvel::chrome
