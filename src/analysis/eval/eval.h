// The offline tools over a gold set: "eval" scores every selected page and reports how each verdict head
// agrees with the labels; "features" writes each page's feature vector, labels and rule scores as one JSON
// line for training.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/eval/metrics.h"
#include "base/error.h"
#include "base/json.h"

namespace quorvel::analysis {

inline constexpr std::size_t kErrorsShown = 10;
inline constexpr std::size_t kFeatureOutBufferBytes = 8 * 1024;

// The EvalReport of one gold set; `thresholds` are fractions for ai_built, slop and spoof.
struct EvalOptions {
  std::string gold;
  std::optional<std::string> split;
  double threshold_ai = 0.7, threshold_slop = 0.7, threshold_spoof = 0.7;
};
base::Result<base::json> evaluate_gold_set(const EvalOptions& options);

// The "eval" tool: prints the text (or, with `json`, the JSON) report on standard output. Rows that
// failed to load are listed in the report and then make it fail, so scripts see the incomplete run.
base::Status print_eval_report(const EvalOptions& options, bool as_json);

// The text form of an EvalReport, every line ending with a line feed.
std::string write_eval_report(const base::json& report);

// "87.5% [80.4%–92.3%] n=120"; "–" for an absent rate.
std::string format_rate(const base::json& rate);

// Where feature rows go; a failed write is returned as the error.
using ByteSink = std::function<base::Status(std::string_view bytes)>;

// One feature row per gold row, in file order, as compact JSON lines; returns the number written.
base::Result<std::size_t> write_feature_rows(const std::string& gold_path, const ByteSink& sink);

// The "features" tool: rows to the file `out` (created or emptied; permissions 0666 before the process
// mask) or, without one, to standard output; then "wrote {n} feature rows" on standard error.
base::Status export_feature_rows(const std::string& gold_path, const std::optional<std::string>& out);

}  // namespace quorvel::analysis
