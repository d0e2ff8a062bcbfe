// Page scripts name their globals with the "__quorvel" prefix; each run replaces it with its own namespace
// so that pages cannot guess the names.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::verdict {

// `script` with every "__quorvel" replaced by the run's namespace (`app::script_namespace_once`).
std::string with_script_namespace(std::string_view script);
// The same with a given namespace, for tests.
std::string with_script_namespace(std::string_view script, std::string_view ns);

}  // namespace quorvel::verdict
