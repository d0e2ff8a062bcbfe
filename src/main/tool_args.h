// The small option parser of the offline tools ("features", "corrections", "eval").
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::main {

// Option name to value; a flag maps to the empty text. A repeated option keeps its last value.
using ToolOptions = std::map<std::string, std::string, std::less<>>;

// Reads `args`: each of `value_options` takes the next argument, whatever it is, as its value ("{option}
// needs a value" when there is none); `flag`, when given, takes none. Anything else fails with
// "unexpected argument {arg}", a blank line and the usage text.
base::Result<ToolOptions> parse_tool_args(std::span<const std::string> args,
                                          std::initializer_list<std::string_view> value_options,
                                          std::optional<std::string_view> flag = std::nullopt);

}  // namespace quorvel::main
