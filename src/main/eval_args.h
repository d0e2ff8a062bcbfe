// The command lines of the offline tools over a gold set, "eval" and "features", read into plain options
// for the analysis library, which knows nothing of the command line.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "main/tool_args.h"
#include "base/error.h"

namespace quorvel::main {

// The threshold, in percent, of a head whose option is not given.
inline constexpr double kDefaultThresholdPercent = 70;

struct EvalArgs {
  std::string gold;
  std::optional<std::string> split;
  double threshold_ai = kDefaultThresholdPercent / 100, threshold_slop = kDefaultThresholdPercent / 100,
         threshold_spoof = kDefaultThresholdPercent / 100;
  bool json = false;
};

// "--gold" (required), "--split", "--threshold-ai", "--threshold-slop", "--threshold-spoof" and "--json".
// Without "--gold": "eval needs --gold <file>", a blank line and the usage text.
base::Result<EvalArgs> parse_eval_args(std::span<const std::string> args);

struct FeaturesArgs {
  std::string gold;
  std::optional<std::string> out;
};

// "--gold" (required) and "--out". Without "--gold": "features needs --gold <file>", a blank line and the
// usage text.
base::Result<FeaturesArgs> parse_features_args(std::span<const std::string> args);

// A threshold option in percent as a fraction: a decimal number from 0 to 100 (no spaces, no hexadecimal);
// the default when absent.
base::Result<double> parse_threshold(const ToolOptions& options, std::string_view name);

}  // namespace quorvel::main
