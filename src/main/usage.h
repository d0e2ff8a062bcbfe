// The command line's usage text, shown by "quorvel --help" and after the sub-commands' refusals.
#pragma once

#include <string_view>

namespace quorvel::main {

extern const std::string_view kUsageText;

}  // namespace quorvel::main
