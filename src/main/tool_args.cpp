/*
 * Sorts a tool's arguments into a map in one pass from left to right. The caller says which
 * options take a value and which single flag does not, and the first argument that fits neither
 * ends the parse.
 */
#include "main/tool_args.h"

#include <algorithm>

#include "main/usage.h"

namespace quorvel::main {

base::Result<ToolOptions> parse_tool_args(std::span<const std::string> args,
                                          std::initializer_list<std::string_view> value_options,
                                          std::optional<std::string_view> flag) {
  ToolOptions out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (std::find(value_options.begin(), value_options.end(), arg) != value_options.end()) {
      if (i + 1 >= args.size()) return base::fail(arg + " needs a value");
      // The index moves past the value, so it is not read as an option itself: "--out --gold"
      // stores "--gold" as the output name.
      out[arg] = args[++i];
    } else if (flag && arg == *flag) {
      out[arg] = "";
    } else {
      return base::fail("unexpected argument " + arg + "\n\n" + std::string(kUsageText));
    }
  }
  return out;
}

}  // namespace quorvel::main
