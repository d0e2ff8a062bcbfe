#include "analysis/eval/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

namespace quorvel::analysis {

namespace {

using base::json;

struct Confusion {
  uint64_t tp = 0, fp = 0, tn = 0, fn = 0;
  void add(bool predicted, bool y) {
    if (predicted) (y ? tp : fp) += 1;
    else (y ? fn : tn) += 1;
  }
};

json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

bool predicted_positive(double s, double t) { return !std::isnan(s) && s >= t; }

}  // namespace

std::optional<RateInterval> wilson_rate(uint64_t k, uint64_t n) {
  if (n == 0) return std::nullopt;
  const double nn = static_cast<double>(n);
  const double p = static_cast<double>(k) / nn;
  const double d = kWilsonZSquared / nn + 1.0;
  const double c = (kWilsonZSquared / (nn + nn) + p) / d;
  const double h = std::sqrt((kWilsonZSquared / (4.0 * nn) + (1.0 - p) * p) / nn) * kWilsonZ / d;
  return RateInterval{p, std::max(c - h, 0.0), std::min(c + h, 1.0), n};
}

json rate_json(const std::optional<RateInterval>& rate) {
  if (!rate) return nullptr;
  json o = json::object();
  o["high"] = finite_or_null(rate->high);
  o["low"] = finite_or_null(rate->low);
  o["n"] = rate->n;
  o["value"] = finite_or_null(rate->value);
  return o;
}

std::vector<std::pair<const ScoredRow*, bool>> labeled_rows(std::string_view head, const std::vector<ScoredRow>& rows) {
  std::vector<std::pair<const ScoredRow*, bool>> out;
  std::optional<bool> Labels::*field = nullptr;
  if (head == "ai_built") field = &Labels::ai_built;
  else if (head == "slop") field = &Labels::slop;
  else if (head == "spoof") field = &Labels::spoof;
  else return out;
  for (const ScoredRow& r : rows) {
    const std::optional<bool>& label = r.row->labels.*field;
    if (label) out.emplace_back(&r, *label);
  }
  return out;
}

json compute_eval_metrics(std::string_view head, const std::vector<ScoredRow>& rows, double t) {
  const auto labeled = labeled_rows(head, rows);
  Confusion all;
  std::map<std::string, Confusion> strata;
  std::map<std::string, Confusion> builders;
  bool had_outcome = false;
  uint64_t covered = 0, correct = 0;
  for (const auto& [r, y] : labeled) {
    const bool positive = predicted_positive(r->score, t);
    all.add(positive, y);
    strata[r->row->stratum.empty() ? std::string("(none)") : r->row->stratum].add(positive, y);
    if (y && r->row->builder) builders[*r->row->builder].add(positive, y);
    if (r->outcome) {
      had_outcome = true;
      if (*r->outcome != "unsure") {
        ++covered;
        if ((*r->outcome == "positive") == y) ++correct;
      }
    }
  }
  const uint64_t n = all.tp + all.fp + all.tn + all.fn;
  const uint64_t positives = all.tp + all.fn;

  json m = json::object();
  json counts = json::object();
  counts["fn"] = all.fn;
  counts["fp"] = all.fp;
  counts["tn"] = all.tn;
  counts["tp"] = all.tp;
  json at = json::object();
  at["counts"] = std::move(counts);
  at["fpr"] = rate_json(wilson_rate(all.fp, all.fp + all.tn));
  at["precision"] = rate_json(wilson_rate(all.tp, all.tp + all.fp));
  at["recall"] = rate_json(wilson_rate(all.tp, all.tp + all.fn));
  m["at_threshold"] = std::move(at);

  if (n == 0 || !had_outcome) {
    m["coverage"] = nullptr;
  } else {
    json c = json::object();
    c["covered"] = finite_or_null(static_cast<double>(covered) / static_cast<double>(n));
    c["accuracy_when_covered"] =
        covered == 0 ? json(nullptr) : finite_or_null(static_cast<double>(correct) / static_cast<double>(covered));
    m["coverage"] = std::move(c);
  }

  if (n == 0) {
    m["ece_10"] = nullptr;
  } else {
    double sum_s[10] = {}, sum_y[10] = {};
    uint64_t count[10] = {};
    for (const auto& [r, y] : labeled) {
      const double x = 10.0 * r->score;
      int bin = 0;
      if (x >= 10.0) bin = 9;
      else if (x > 0.0) bin = std::min(9, static_cast<int>(x));  // NaN and negatives stay in bin 0
      sum_s[bin] += r->score;
      sum_y[bin] += y ? 1.0 : 0.0;
      ++count[bin];
    }
    double ece = 0;
    for (int b = 0; b < 10; ++b) {
      if (count[b] == 0) continue;
      const double cb = static_cast<double>(count[b]);
      ece += std::fabs((sum_s[b] - sum_y[b]) / cb) * (cb / static_cast<double>(n));
    }
    m["ece_10"] = finite_or_null(ece);
  }

  json by_stratum = json::object();
  for (const auto& [name, c] : strata)
    if (c.fp + c.tn > 0) by_stratum[name] = rate_json(wilson_rate(c.fp, c.fp + c.tn));
  m["fpr_by_stratum"] = std::move(by_stratum);
  m["n"] = n;
  m["positives"] = positives;

  if (n == 0 || positives == 0) {
    m["pr_auc"] = nullptr;
  } else {
    std::vector<std::pair<double, bool>> pairs;
    pairs.reserve(labeled.size());
    for (const auto& [r, y] : labeled) pairs.emplace_back(r->score, y);
    // Highest first in the total order of doubles; NaN scores (not expected here) sort by their bits.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
      auto key = [](double d) {
        int64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
      };
      return key(a.first) > key(b.first);
    });
    double tp = 0, fp = 0, recall_prev = 0, sum = 0;
    for (std::size_t i = 0; i < pairs.size();) {
      std::size_t j = i;
      while (j < pairs.size() && (pairs[j].first == pairs[i].first ||
                                  (std::isnan(pairs[j].first) && std::isnan(pairs[i].first)))) {
        (pairs[j].second ? tp : fp) += 1;
        ++j;
      }
      const double precision = tp / (tp + fp);
      const double recall = tp / static_cast<double>(positives);
      sum += precision * (recall - recall_prev);
      recall_prev = recall;
      i = j;
    }
    m["pr_auc"] = finite_or_null(sum);
  }

  json by_builder = json::object();
  for (const auto& [name, c] : builders) by_builder[name] = rate_json(wilson_rate(c.tp, c.tp + c.fn));
  m["recall_by_builder"] = std::move(by_builder);
  m["threshold"] = finite_or_null(t);
  return m;
}

}  // namespace quorvel::analysis
