/*
 * Blends the page analysis with whatever engine answers exist into one score, then derives the
 * band, builder, likely line and basis from it. Fusion first takes a weighted mean, then lets hard
 * evidence raise it, and applies the line last because it may lower a band chosen earlier. The
 * JSON writer only translates the finished verdict.
 */
#include "analysis/fusion/fusion.h"

#include <algorithm>
#include <cmath>

#include "analysis/core/score.h"
#include "analysis/fusion/learning.h"
#include "base/strings.h"

namespace quorvel::analysis {

namespace {

std::optional<std::string> ormik_builder(const OrmikResult& o) {
  // A builder guess held with less than 0.5 confidence is dropped, which lets fusion fall through
  // to the other engines. Names not listed below pass unchanged.
  if (o.builder_confidence < 0.5) return std::nullopt;
  if (o.builder == "v0") return "v0";
  if (o.builder == "bolt") return "Bolt";
  if (o.builder == "base44") return "Base44";
  if (o.builder == "replit") return "Replit";
  if (o.builder == "lovable") return "Lovable";
  if (o.builder == "unknown" || o.builder == "other_ai" || o.builder == "conventional") return std::nullopt;
  return o.builder;
}

std::string_view band_label(uint8_t band) {
  return band == 0 ? "Likely AI-built" : band == 1 ? base::ui_text("Possibly vibe coded") : "No strong AI signs";
}

}  // namespace

FusedVerdict fuse_verdict(const ProvenanceReport& report, const OrmikResult* ormik,
                          const std::vector<EngineEntry>& engines, std::optional<uint8_t> likely_line) {
  FusedVerdict v;
  const bool agent = has_evidence(report.signals, "agent_provenance");
  const bool named = report.platform.has_value();

  double value;
  double weights = 1;
  const bool from_head = report.model && report.model->ai_built.present();
  // The model head replaces the heuristic score as the base of weight 1; the two are never
  // averaged.
  if (from_head) {
    value = report.model->ai_built.p * 100.0;
    v.sources.push_back("local model");
  } else {
    value = report.score;
    v.sources.push_back("heuristics");
  }
  if (ormik) {
    // Probabilities are scaled to 0..100 to match the base. A base of 60 and an answer of 0.9 give
    // (60 + 135) / 2.5 = 78.
    value += ormik->ai_built * 1.5 * 100.0;
    weights += 1.5;
    v.sources.push_back("ormik");
  }
  for (const EngineEntry& e : engines) {
    if (!e.result) continue;
    value += e.result->probability * 1.5 * 100.0;
    weights += 1.5;
    v.sources.push_back(e.name);
  }
  uint8_t score = percent_round(value / weights);
  // With a named platform or agent evidence, doubtful engines cannot pull the result below the
  // report's own score.
  if (named || agent) score = std::max(score, report.score);
  v.score = score;

  uint8_t band = score >= 70 ? 0 : score >= 40 ? 1 : 2;
  // A single source means that no engine answered, so the head's own label sets the band in place
  // of the 70 and 40 limits.
  if (from_head && v.sources.size() == 1) {
    std::string_view head = report.model->ai_built.label;
    band = head == "positive" ? 0 : head == "negative" ? 2 : 1;
    if ((named || agent) && report.verdict == Verdict::likely_ai) band = 0;
  }

  // The report's platform outranks Ormik's guess, and the engines come last, where the first
  // usable name in their order wins.
  if (report.platform) {
    v.builder = std::string(*report.platform);
  } else if (ormik && ormik_builder(*ormik)) {
    v.builder = ormik_builder(*ormik);
  } else {
    for (const EngineEntry& e : engines) {
      if (!e.result) continue;
      std::string b(base::trim_ascii_isspace(e.result->builder));
      if (!b.empty() && !base::ascii_iequals(b, "unknown") && !base::ascii_iequals(b, "none")) {
        v.builder = std::move(b);
        break;
      }
    }
  }

  // Hard evidence keeps the standard line; otherwise a passed or learned line can only raise it.
  // The learned line is read here even when the caller passes one, because value_or() evaluates
  // its argument.
  v.line = (named || agent) ? kLikelyLine : std::max<uint8_t>(likely_line.value_or(learned_likely_line()), kLikelyLine);
  // With a line of 80, a score of 74 drops from likely to possible. This also holds for a band set
  // by the head's label.
  if (score < v.line && band == 0) band = 1;
  v.level = band;
  v.label = band_label(band);
  // Agent evidence takes precedence when a platform is named too.
  v.basis = agent ? VerdictBasis::declared : named ? VerdictBasis::fingerprint : VerdictBasis::indirect;
  return v;
}

base::json report_json(const FusedVerdict& v) {
  base::json o = base::json::object();
  o["score"] = v.score;
  o["verdict"] = v.level == 0 ? "likely_ai" : v.level == 1 ? "possibly_ai" : "unlikely_ai";
  o["verdict_label"] = std::string(v.label);
  o["platform"] = v.builder ? base::json(*v.builder) : base::json(nullptr);
  base::json sources = base::json::array();
  for (std::string_view s : v.sources) sources.push_back(std::string(s));
  o["sources"] = std::move(sources);
  o["evidence"] = v.basis == VerdictBasis::declared ? "declared"
                  : v.basis == VerdictBasis::fingerprint ? "fingerprint"
                                                         : "indirect";
  o["likely_from"] = v.line;
  return o;
}

}  // namespace quorvel::analysis
