/*
 * Reduces stored corrections to one entry per host, searches the allowed lines for the cheapest
 * and publishes the result in an atomic byte. Rows are normalized and replayed in order into the
 * map, which compute_learning reads without touching shared state. Only learning_snapshot writes
 * the byte; learned_likely_line reads it.
 */
#include "analysis/fusion/learning.h"

#include <atomic>
#include <vector>

#include "text/unicode.h"

namespace quorvel::analysis {

namespace {

// Relaxed access is enough because no other data is published through this byte.
std::atomic<uint8_t> g_learned_line{kDefaultLikelyLine};

}  // namespace

std::string normalize_correction_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return text::to_lower_full(host);
}

// The host is used as the key just as given, so callers must normalize it first or a later
// correction will miss the earlier entry.
void apply_indirect_ai_built(IndirectCorrections& map, std::string_view host, std::string_view head, bool label,
                             std::optional<uint8_t> score, const std::optional<std::string>& evidence,
                             int64_t created_ms) {
  if (head != "ai_built") return;
  if (score && evidence && *evidence == "indirect") {
    map.insert_or_assign(std::string(host), IndirectCorrection{label, *score, created_ms});
  } else {
    auto it = map.find(host);
    if (it != map.end()) map.erase(it);
  }
}

IndirectCorrections indirect_corrections_from(std::span<const CorrectionRow> rows) {
  IndirectCorrections map;
  for (const CorrectionRow& row : rows) {
    // Score and evidence travel together: one without the other counts as neither.
    const bool context = row.score.has_value() && row.evidence.has_value();
    apply_indirect_ai_built(map, normalize_correction_host(row.host), row.head, row.label,
                            context ? row.score : std::nullopt, context ? row.evidence : std::nullopt,
                            row.created_ms);
  }
  return map;
}

LearningState compute_learning(const IndirectCorrections& corrections, std::optional<int64_t> since_ms,
                               bool learn_from_corrections) {
  LearningState state;
  if (!learn_from_corrections) return state;
  std::vector<IndirectCorrection> taken;
  for (const auto& [host, c] : corrections) {
    // The comparison is strict: a correction made exactly at since_ms is left out.
    if (!since_ms || c.created_ms > *since_ms) taken.push_back(c);
  }
  state.corrections = taken.size();
  uint64_t false_positives = 0;
  for (const IndirectCorrection& c : taken) false_positives += (!c.label && c.score >= kDefaultLikelyLine) ? 1 : 0;
  // Too few false positives leave the line at 70, but the correction count is already set for
  // display.
  if (false_positives < kCorrectionsNeeded) return state;

  auto errors = [&](unsigned line) {
    uint64_t n = 0;
    for (const IndirectCorrection& c : taken) n += (c.label != (c.score >= line)) ? 1 : 0;
    return static_cast<double>(n);
  };
  double best = errors(kDefaultLikelyLine);
  unsigned line = kDefaultLikelyLine;
  for (unsigned l = kDefaultLikelyLine + 1; l <= kHighestLikelyLine; ++l) {
    const double cost = errors(l) + kLinePenaltyPerPoint * static_cast<double>(l - kDefaultLikelyLine);
    if (cost < best - kLineImprovementMargin) {
      line = l;
      best = cost;
    }
  }
  state.line = static_cast<uint8_t>(line);
  return state;
}

uint8_t learned_likely_line() { return g_learned_line.load(std::memory_order_relaxed); }

LearningSnapshot learning_snapshot(const IndirectCorrections& corrections, std::optional<int64_t> since_ms,
                                   bool learn_from_corrections) {
  LearningSnapshot snap;
  snap.state = compute_learning(corrections, since_ms, learn_from_corrections);
  // Storing and fetching the old value in one step lets concurrent calls each compare with the
  // line they really replaced.
  const uint8_t previous = g_learned_line.exchange(snap.state.line, std::memory_order_relaxed);
  snap.line_changed = previous != snap.state.line;
  return snap;
}

base::json learning_state_json(const LearningState& state, bool learn_from_corrections) {
  base::json o = base::json::object();
  o["type"] = "learning";
  o["on"] = learn_from_corrections;
  o["line"] = state.line;
  o["default"] = kDefaultLikelyLine;
  o["max"] = kHighestLikelyLine;
  o["corrections"] = state.corrections;
  o["needed"] = kCorrectionsNeeded;
  return o;
}

}  // namespace quorvel::analysis
