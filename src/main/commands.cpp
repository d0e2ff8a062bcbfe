#include "main/commands.h"

#include <mutex>

#include "analysis/eval.h"
#include "analysis/model_bundle.h"
#include "analysis/scan_command.h"
#include "main/corrections_command.h"
#include "main/eval_args.h"
#include "app/folders.h"
#include "main/usage.h"
#include "localai/local_verdict.h"
#include "localai/ollama_client.h"
#include "shell/run_browser.h"

namespace quorvel::main {
namespace {

SubCommandFn unavailable(std::string_view name) {
  return [name](std::span<const std::string>) -> base::Status {
    return base::fail(not_available_yet("quorvel " + std::string(name)));
  };
}

// The analysis finds its model bundle in this process's data folder.
void prepare_analysis() {
  static std::once_flag once;
  std::call_once(once, [] { analysis::set_model_data_dir_source([] { return app::data_dir(); }); });
}

base::Status run_scan(std::span<const std::string> args) {
  prepare_analysis();
  // The scan is an automatic check: it never waits for the local inference slot.
  auto local_check = [](const std::string& tag, const std::string& digest) {
    return localai::query_local_model_verdict(localai::local_model_base_url(), tag, digest, true);
  };
  return analysis::scan_command(args, kUsageText, local_check);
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

}  // namespace

const CommandTable& commands() {
  static const CommandTable table{
      .subcommands =
          {
              {"scan", run_scan},
              {"eval", run_eval},
              {"features", run_features_command},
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

}  // namespace quorvel::main
