#include "app/commands.h"

namespace quorvel::app {
namespace {

SubCommandFn unavailable(std::string_view name) {
  return [name](std::span<const std::string>) -> base::Status {
    return base::fail(not_available_yet("quorvel " + std::string(name)));
  };
}

}  // namespace

const CommandTable& commands() {
  static const CommandTable table{
      .subcommands =
          {
              {"scan", unavailable("scan")},
              {"eval", unavailable("eval")},
              {"features", unavailable("features")},
              {"corrections", unavailable("corrections")},
              {"connect", unavailable("connect")},
          },
      .mcp_server = [](std::span<const std::string>) -> base::Status {
        return base::fail(not_available_yet("quorvel mcp"));
      },
      .browser = [](std::optional<std::string>) -> base::Status {
        return base::fail(not_available_yet("the browser"));
      },
  };
  return table;
}

}  // namespace quorvel::app
