#include "app/commands.h"

#include "analysis/eval.h"
#include "analysis/scan_command.h"
#include "app/corrections_command.h"
#include "app/usage.h"
#include "localai/local_verdict.h"
#include "localai/ollama_client.h"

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
              {"scan",
               [](std::span<const std::string> args) {
                 // The scan is an automatic check: it never waits for the local inference slot.
                 auto local_check = [](const std::string& tag, const std::string& digest) {
                   return localai::query_local_model_verdict(localai::local_model_base_url(), tag, digest, true);
                 };
                 return analysis::scan_command(args, kUsageText, local_check);
               }},
              {"eval", [](std::span<const std::string> args) { return analysis::run_eval(args); }},
              {"features", [](std::span<const std::string> args) { return analysis::run_features_command(args); }},
              {"corrections", run_corrections_command},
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
