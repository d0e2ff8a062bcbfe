#include "app/commands.h"

#include "analysis/eval.h"
#include "analysis/scan_command.h"
#include "app/corrections_command.h"
#include "app/usage.h"
#include "shell/run_browser.h"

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
              {"scan", [](std::span<const std::string> args) { return analysis::scan_command(args, kUsageText); }},
              {"eval", [](std::span<const std::string> args) { return analysis::run_eval(args); }},
              {"features", [](std::span<const std::string> args) { return analysis::run_features_command(args); }},
              {"corrections", run_corrections_command},
              {"connect", unavailable("connect")},
          },
      .mcp_server = [](std::span<const std::string>) -> base::Status {
        return base::fail(not_available_yet("quorvel mcp"));
      },
      .browser = [](std::optional<std::string> url) -> base::Status { return shell::run_browser(std::move(url)); },
  };
  return table;
}

}  // namespace quorvel::app
