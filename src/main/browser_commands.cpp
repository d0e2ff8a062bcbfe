/*
 * Builds the browser executable's command table. A scan runs in this process and may ask the local
 * model, the offline commands come from commands.cpp, connect runs directly, and the browser path
 * ends in shell::run_browser. The table is built once, on first use, and then shared by reference.
 */
#include "main/browser_commands.h"

#include "connectors/run.h"
#include "localai/local_verdict.h"
#include "localai/ollama_client.h"
#include "shell/run_browser.h"

namespace quorvel::main {

namespace {

base::Status scan_with_local_model(std::span<const std::string> args) {
  // The scan is an automatic check: it never waits for the local inference slot.
  return run_scan(args, [](const std::string& tag, const std::string& digest) {
    return localai::query_local_model_verdict(localai::local_model_base_url(), tag, digest, true);
  });
}

}  // namespace

const CommandTable& browser_commands() {
  static const CommandTable table = [] {
    CommandTable t{
        .subcommands = {{"scan", scan_with_local_model}},
        .mcp_server = [](std::span<const std::string>) -> base::Status {
          return base::fail(not_available_yet("quorvel mcp"));
        },
        .browser = [](std::optional<std::string> url) -> base::Status { return shell::run_browser(std::move(url)); },
        .hand_over = {},
    };
    // The returned vector lives until the loop ends, so its entries can be moved out.
    for (SubCommand& c : offline_subcommands()) t.subcommands.push_back(std::move(c));
    t.subcommands.push_back({"connect", connectors::run});
    return t;
  }();
  return table;
}

}  // namespace quorvel::main
