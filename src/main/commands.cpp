/*
 * Builds the command line's table and holds the offline commands that the browser's table shares.
 * Eval and features parse their arguments, point the analysis at the data folder and then call it.
 * Connect, mcp and a scan that names a local model option replace this process with a sibling
 * executable instead. Such a hand-over comes back only with an error, which travels up like the
 * error of a command run here.
 */
#include "main/commands.h"

#include <algorithm>
#include <mutex>

#include "analysis/eval/eval.h"
#include "analysis/model/model_bundle.h"
#include "app/folders.h"
#include "main/corrections_command.h"
#include "main/eval_args.h"
#include "main/hand_over.h"
#include "main/usage.h"

namespace quorvel::main {
namespace {

// The analysis finds its model bundle in this process's data folder.
void prepare_analysis() {
  // Every path into the analysis calls this first; the flag makes repeated calls, even from
  // several threads, install the source just once.
  static std::once_flag once;
  std::call_once(once, [] { analysis::set_model_data_dir_source([] { return app::data_dir(); }); });
}

base::Status run_eval(std::span<const std::string> args) {
  auto parsed = parse_eval_args(args);
  if (!parsed) return std::unexpected(parsed.error());
  prepare_analysis();
  analysis::EvalOptions options;
  options.gold = parsed->gold;
  options.split = parsed->split;
  options.threshold_ai = parsed->threshold_ai;
  options.threshold_slop = parsed->threshold_slop;
  options.threshold_spoof = parsed->threshold_spoof;
  return analysis::print_eval_report(options, parsed->json);
}

base::Status run_features_command(std::span<const std::string> args) {
  auto parsed = parse_features_args(args);
  if (!parsed) return std::unexpected(parsed.error());
  prepare_analysis();
  return analysis::export_feature_rows(parsed->gold, parsed->out);
}

// The local model's check needs the local AI and, for the built-in model, llama.cpp: the browser
// executable carries them. Anything that names one of their options goes there, where it is read again.
bool asks_local_model(std::span<const std::string> args) {
  // Whole arguments are compared, in any position: "--local-model" matches, while
  // "--local-model=x" does not and leaves the scan in this process.
  return std::ranges::any_of(args, [](const std::string& a) { return a == "--ai" || a == "--local-model"; });
}

base::Status connect_in_its_executable(std::span<const std::string> args) {
  // A sub-command receives only what follows its name, so the name goes back in front for the new
  // process to dispatch on: "list" becomes "connect", "list".
  std::vector<std::string> all{"connect"};
  all.insert(all.end(), args.begin(), args.end());
  return hand_over_to(kConnectExecutableName, all);
}

// The MCP server links the HTTP client; the command line stays without it.
base::Status mcp_in_its_executable(std::span<const std::string> args) {
  std::vector<std::string> all{"mcp"};
  all.insert(all.end(), args.begin(), args.end());
  return hand_over_to(kMcpExecutableName, all);
}

base::Status scan_here_or_hand_over(std::span<const std::string> args) {
  // The empty function means no local check. It is enough here, since arguments that would need
  // one take the other path.
  if (!asks_local_model(args)) return run_scan(args, {});
  std::vector<std::string> all{"scan"};
  all.insert(all.end(), args.begin(), args.end());
  return hand_over_to_browser(all);
}

}  // namespace

base::Status run_scan(std::span<const std::string> args, const analysis::LocalVerdictFn& local_check) {
  prepare_analysis();
  return analysis::scan_command(args, kUsageText, local_check);
}

std::vector<SubCommand> offline_subcommands() {
  return {
      {"eval", run_eval},
      {"features", run_features_command},
      {"corrections", run_corrections_command},
  };
}

const CommandTable& commands() {
  static const CommandTable table = [] {
    CommandTable t{
        .subcommands = {{"scan", scan_here_or_hand_over}},
        .mcp_server = [](std::span<const std::string>) -> base::Status {
          return base::fail(not_available_yet("quorvel mcp"));
        },
        .browser = {},
        .hand_over = hand_over_to_browser,
    };
    for (SubCommand& c : offline_subcommands()) t.subcommands.push_back(std::move(c));
    t.subcommands.push_back({"connect", connect_in_its_executable});
    t.subcommands.push_back({"mcp", mcp_in_its_executable});
    return t;
  }();
  return table;
}

}  // namespace quorvel::main
