/*
 * Runs a gold set through the page analysis and turns the outcome into either an evaluation report
 * or training rows. For evaluation, evaluate_gold_set scores the selected rows, collects one list
 * per head, has the metrics computed and builds a JSON report, which print_eval_report prints as
 * it is or through write_eval_report. For training, export_feature_rows picks the destination and
 * write_feature_rows streams one line per row into it. The two differ on a row that cannot be
 * scored: evaluation notes it and goes on, while the export stops.
 */
#include "analysis/eval/eval.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "analysis/eval/gold.h"
#include "analysis/model/features.h"
#include "analysis/model/model_bundle.h"
#include "base/files.h"
#include "base/strings.h"

namespace quorvel::analysis {

namespace {

using base::json;

// The position in this list is also the index into per_head and thresholds in evaluate_gold_set,
// so the three must keep the same order.
constexpr std::string_view kHeads[] = {"ai_built", "slop", "spoof"};
constexpr std::string_view kDash = "\u2013";

std::string engine_name() {
  const ModelBundle* bundle = ensure_model_bundle_loaded();
  return bundle ? fmt::format("model {}", bundle->id) : std::string("rules");
}

// Any name other than the first two gives the spoof head, so a head added to kHeads needs a branch
// here and in rule_score. The pointer is into `m` and lives no longer than it.
const HeadOutcome* head_of(const ModelRecord& m, std::string_view head) {
  if (head == "ai_built") return &m.ai_built;
  if (head == "slop") return &m.slop;
  return &m.spoof;
}

uint8_t rule_score(const ProvenanceReport& report, std::string_view head) {
  if (head == "ai_built") return report.score;
  if (head == "slop") return report.slop.score;
  return report.spoof.score;
}

// A number formatted with `spec` ("{:.3f}"), or the dash when it is missing or not a number.
std::string number_or_dash(const json& v, double scale, std::string_view suffix, int decimals) {
  if (!v.is_number()) return std::string(kDash);
  // A value of 0.875 with scale 100, one decimal and the suffix "%" prints as "87.5%".
  const double x = v.get<double>() * scale;
  if (std::isnan(x)) return std::string(kDash);
  return fmt::format("{:.{}f}{}", x, decimals, suffix);
}

std::string text_or_empty(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// An absent key, or a parent that is not an object, gives a shared null instead of an error.
// Lookups can therefore be nested, as in field(field(report, "heads"), head), and a partial report
// still prints. The reference is into `object`, which must outlive it.
const json& field(const json& object, std::string_view key) {
  static const json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

json labels_json(const Labels& l) {
  json o = json::object();
  // A missing label is written as null, which keeps "not labeled" apart from false.
  auto put = [&](const char* key, const std::optional<bool>& v) { o[key] = v ? json(*v) : json(nullptr); };
  put("ai_built", l.ai_built);
  put("slop", l.slop);
  put("spoof", l.spoof);
  return o;
}

json feature_row(const GoldRow& row, const ProvenanceReport& report, const std::vector<std::string>& names) {
  const std::vector<float> values = feature_vector(report);
  json features = json::object();
  // Names and values are paired by position, so both must come in the same feature order; the loop
  // ends with the shorter list.
  for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
    const double v = static_cast<double>(values[i]);
    // JSON has no NaN or infinity, so such a value becomes null and its key stays in the row.
    features[names[i]] = std::isfinite(v) ? json(v) : json(nullptr);
  }
  json o = json::object();
  o["builder"] = row.builder ? json(*row.builder) : json(nullptr);
  o["captured"] = row.captured;
  o["features"] = std::move(features);
  o["id"] = row.id;
  o["labels"] = labels_json(row.labels);
  json provenance = json::object();
  for (const auto& [k, v] : row.provenance) provenance[k] = v;
  o["provenance"] = std::move(provenance);
  json rules = json::object();
  rules["ai_built"] = report.score;
  rules["slop"] = report.slop.score;
  rules["spoof"] = report.spoof.score;
  o["rule_scores"] = std::move(rules);
  o["split"] = row.split;
  o["stratum"] = row.stratum;
  return o;
}

}  // namespace

base::Result<json> evaluate_gold_set(const EvalOptions& options) {
  auto rows = read_gold_rows(options.gold);
  if (!rows) return std::unexpected(rows.error());
  // Filled completely before scoring starts: the ScoredRow entries below point into this vector,
  // and growing it later would leave them dangling.
  std::vector<GoldRow> kept;
  for (GoldRow& r : *rows)
    if (!options.split || r.split == *options.split) kept.push_back(std::move(r));
  const std::filesystem::path folder = gold_folder(options.gold);

  json errors = json::array();
  std::vector<ScoredRow> per_head[3];
  for (const GoldRow& row : kept) {
    auto report = score_gold_row(folder, row);
    if (!report) {
      // The failed row is left out of the three lists, so it affects no metric, but it still
      // counts in "rows", which is the size of `kept`.
      errors.push_back(report.error().to_string());
      continue;
    }
    for (std::size_t h = 0; h < 3; ++h) {
      ScoredRow s;
      s.row = &row;
      const HeadOutcome* outcome = report->model ? head_of(*report->model, kHeads[h]) : nullptr;
      // The choice between model and rules is made per head, so one page can have a model score
      // for one head and a rule score for another.
      if (outcome && outcome->present()) {
        s.score = outcome->p;
        s.outcome = outcome->label;
      } else {
        // Rule scores run to 100 while the thresholds are fractions, so 85 becomes 0.85. The
        // outcome keeps its default here, as the rules give no label.
        s.score = static_cast<double>(rule_score(*report, kHeads[h])) / 100.0;
      }
      per_head[h].push_back(s);
    }
  }

  const double thresholds[3] = {options.threshold_ai, options.threshold_slop, options.threshold_spoof};
  json heads = json::object();
  for (std::size_t h = 0; h < 3; ++h)
    heads[std::string(kHeads[h])] = compute_eval_metrics(kHeads[h], per_head[h], thresholds[h]);
  json report = json::object();
  report["engine"] = engine_name();
  report["errors"] = std::move(errors);
  report["gold"] = options.gold;
  report["heads"] = std::move(heads);
  report["rows"] = kept.size();
  report["split"] = options.split ? json(*options.split) : json(nullptr);
  return report;
}

base::Status print_eval_report(const EvalOptions& eval, bool as_json) {
  auto report = evaluate_gold_set(eval);
  if (!report) return std::unexpected(report.error());
  const std::string out = as_json ? base::dump_pretty(*report) + "\n" : write_eval_report(*report);
  // The report goes out before the failed rows are turned into an error, so a run with unreadable
  // rows still shows its results. A failed write is returned first.
  if (auto written = base::write_stdout(out); !written) return written;
  const std::size_t failed = (*report)["errors"].size();
  if (failed > 0)
    return base::fail(fmt::format("{} of {} gold row(s) could not be read", failed, (*report)["rows"].get<std::size_t>()));
  return {};
}

std::string format_rate(const json& rate) {
  if (!rate.is_object()) return std::string(kDash);
  // The count is dumped as JSON, so an absent one prints as null where the rates print a dash.
  return fmt::format("{} [{}{}{}] n={}", number_or_dash(field(rate, "value"), 100, "%", 1), number_or_dash(field(rate, "low"), 100, "%", 1),
                     kDash, number_or_dash(field(rate, "high"), 100, "%", 1), field(rate, "n").dump());
}

std::string write_eval_report(const json& report) {
  std::string out = fmt::format("Gold set: {} ({} rows, engine: {})\n", text_or_empty(field(report, "gold")),
                                field(report, "rows").dump(), text_or_empty(field(report, "engine")));
  for (std::string_view head : kHeads) {
    const json& h = field(field(report, "heads"), head);
    out += fmt::format("\n{}: {} labeled, {} positive, threshold {}\n", head, field(h, "n").dump(),
                       field(h, "positives").dump(), field(h, "threshold").dump());
    out += fmt::format("  PR-AUC     {}\n", number_or_dash(field(h, "pr_auc"), 1, "", 3));
    const json& at = field(h, "at_threshold");
    out += fmt::format("  precision  {}\n", format_rate(field(at, "precision")));
    out += fmt::format("  recall     {}\n", format_rate(field(at, "recall")));
    out += fmt::format("  FPR        {}\n", format_rate(field(at, "fpr")));
    out += fmt::format("  ECE (10)   {}\n", number_or_dash(field(h, "ece_10"), 1, "", 3));
    if (const json& strata = field(h, "fpr_by_stratum"); strata.is_object())
      for (auto it = strata.begin(); it != strata.end(); ++it)
        out += fmt::format("  FPR {:<24} {}\n", it.key(), format_rate(it.value()));
    // The key is padded to 21 here and to 24 after "FPR", which is three letters shorter than
    // "recall", so the values of both lists start in the same column.
    if (const json& builders = field(h, "recall_by_builder"); builders.is_object())
      for (auto it = builders.begin(); it != builders.end(); ++it)
        out += fmt::format("  recall {:<21} {}\n", it.key(), format_rate(it.value()));
    if (const json& c = field(h, "coverage"); c.is_object()) {
      out += fmt::format("  covered    {} (accuracy when covered {})\n",
                         number_or_dash(field(c, "covered"), 100, "%", 1),
                         number_or_dash(field(c, "accuracy_when_covered"), 100, "%", 1));
    }
  }
  if (const json& errors = field(report, "errors"); errors.is_array() && !errors.empty()) {
    out += fmt::format("\n{} row(s) could not be read:\n", errors.size());
    std::size_t shown = 0;
    for (const json& e : errors) {
      // The check comes before the print: with 12 errors ten are printed and the eleventh ends the
      // loop, while the line above still gives 12.
      if (shown++ == kErrorsShown) break;
      out += fmt::format("  {}\n", e.is_string() ? e.get<std::string>() : e.dump());
    }
  }
  return out;
}

// Takes the whole gold set, with no choice of split. The first row that cannot be scored or
// written ends the run, and lines already handed to the sink stay there, so a caller that needs
// all or nothing must arrange it, as export_feature_rows does for a file.
base::Result<std::size_t> write_feature_rows(const std::string& gold_path, const ByteSink& sink) {
  auto rows = read_gold_rows(gold_path);
  if (!rows) return std::unexpected(rows.error());
  const std::filesystem::path folder = gold_folder(gold_path);
  const std::vector<std::string> names = feature_names();
  std::size_t written = 0;
  for (const GoldRow& row : *rows) {
    auto report = score_gold_row(folder, row);
    if (!report) return std::unexpected(report.error());
    std::string line = base::dump_compact(feature_row(row, *report, names));
    line += '\n';
    if (auto s = sink(line); !s) return std::unexpected(s.error());
    ++written;
  }
  return written;
}

base::Status export_feature_rows(const std::string& gold_path, const std::optional<std::string>& out_path) {
  base::Result<std::size_t> count;
  if (out_path) {
    // The file is replaced only by a complete set of rows: a run that fails keeps the earlier file.
    auto out = base::ReplacingFile::open(*out_path);
    if (!out) return base::fail(fmt::format("creating {}: {}", *out_path, base::errno_text(out.error())));
    base::BufferedFdWriter file(out->fd(), {}, kFeatureOutBufferBytes);
    count = write_feature_rows(gold_path, [&](std::string_view b) { return file.write(b); });
    if (!count) return std::unexpected(count.error());
    // Rows may still sit in the writer's buffer, so they must reach the file before commit puts it
    // in place.
    if (auto flushed = file.flush(); !flushed) return std::unexpected(flushed.error());
    if (auto done = out->commit(); !done) return std::unexpected(done.error());
  } else {
    // fwrite_unlocked takes no lock itself, so the stream is locked around the whole run, which
    // also keeps other threads' stdio output from landing between rows.
    flockfile(stdout);
    count = write_feature_rows(gold_path, [](std::string_view b) -> base::Status {
      if (fwrite_unlocked(b.data(), 1, b.size(), stdout) != b.size()) return base::fail(base::errno_text(errno));
      return {};
    });
    funlockfile(stdout);
    // Flushed even when the run failed, so the rows before the fault are still sent out. The row
    // error is then reported ahead of a flush error.
    auto flushed = base::flush_stdout();
    if (!count) return std::unexpected(count.error());
    if (!flushed) return flushed;
  }
  // Standard error keeps this line out of the rows when they go to standard output.
  std::fputs(fmt::format("wrote {} feature rows\n", *count).c_str(), stderr);
  return {};
}

}  // namespace quorvel::analysis
