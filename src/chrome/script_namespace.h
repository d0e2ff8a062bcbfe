// Page globals of the browser's scripts are written with the prefix "__quorvel"; every script the browser
// puts into pages takes this run's random namespace in its place, so pages cannot find them by name.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::chrome {

inline constexpr std::string_view kScriptGlobalPrefix = "__quorvel";

// `script` with every "__quorvel" replaced by this run's script namespace (`app::script_namespace_once`).
std::string with_script_namespace(std::string_view script);
// The same with a given namespace.
std::string with_script_namespace(std::string_view script, std::string_view ns);

}  // namespace quorvel::chrome
