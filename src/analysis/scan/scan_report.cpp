#include "analysis/scan/scan_report.h"

#include <cmath>

#include <fmt/format.h>

#include "analysis/report/report_json.h"

namespace quorvel::analysis {

namespace {

// The probability as a whole percentage; an exact half rounds away from zero.
std::string percent(double p) {
  if (!std::isfinite(p)) return "–";
  return fmt::format("{}", static_cast<long long>(std::round(p * 100.0)));
}

std::string head_text(const HeadOutcome& h) {
  if (!h.present()) return "–";
  return fmt::format("{}% ({})", percent(h.p), h.label);
}

std::string local_state_text(const EngineState& state) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, EngineOff>) return "off (pass --ai or --local-model)";
        else if constexpr (std::is_same_v<S, EngineNoKey>) return "no API key";
        else if constexpr (std::is_same_v<S, EngineSkipped>) return s.reason;
        else if constexpr (std::is_same_v<S, EnginePending>) return "pending";
        else if constexpr (std::is_same_v<S, EngineReady>)
          return fmt::format("{} {}% — {}", s.result.model, percent(s.result.probability), s.result.summary);
        else return "error: " + s.message;
      },
      state);
}

}  // namespace

std::string signed_weight(int32_t weight) { return fmt::format("{:+4}", weight); }

std::string scan_text_report(const ProvenanceReport& r, const FusedVerdict& fused, const EngineState& local) {
  std::string out;
  auto line = [&](std::string_view s) {
    out += s;
    out += '\n';
  };
  line(r.url);
  line(fmt::format("Score: {}/100 — {}", fused.score, fused.label));
  if (fused.builder) line(fmt::format("Builder: {}", *fused.builder));
  line(fmt::format("Heuristics: {}/100 from {} words", r.score, r.word_count));
  if (r.model) {
    line(fmt::format("Local model {}: AI-built {}, slop {}, spoof {}", r.model->model, head_text(r.model->ai_built),
                     head_text(r.model->slop), head_text(r.model->spoof)));
  }
  line(fmt::format("Slop: {}/100 — {}", r.slop.score, r.slop.label));
  std::string brand = r.spoof.brand ? fmt::format(" ({})", *r.spoof.brand) : std::string();
  std::string warn = r.spoof.warn ? " — Quorvel warns before showing this page" : "";
  line(fmt::format("Impersonation: {}/100 — {}{}{}", r.spoof.score, r.spoof.label, brand, warn));
  line("");
  line("Local AI: " + local_state_text(local));
  if (const auto* ready = std::get_if<EngineReady>(&local)) {
    for (const std::string& e : ready->result.evidence) line("        - " + e);
  }
  const EvidenceList* lists[] = {&r.signals, &r.slop.signals, &r.spoof.signals};
  bool any = false;
  for (const EvidenceList* l : lists) any = any || !l->empty();
  line("");
  if (!any) {
    line("No local signals found.");
  } else {
    for (const EvidenceList* l : lists) {
      for (const EvidenceItem& item : *l) {
        line(fmt::format("  {}  [{}] {}", signed_weight(item.weight), item.category_name, item.label));
        line("        " + item.detail);
      }
    }
  }
  line("");
  line("Estimate only. A saved HTML file can miss JavaScript-rendered content; the browser sees the rendered page.");
  return out;
}

base::json scan_json_report(const ProvenanceReport& r, const FusedVerdict& fused, const EngineState& local,
                            const std::optional<std::vector<std::pair<std::string, float>>>& features) {
  base::json o = base::json::object();
  o["report"] = serialize_provenance_report(r);
  o["local"] = local_check_json(local);
  o["fused"] = report_json(fused);
  if (features) {
    base::json f = base::json::object();
    for (const auto& [name, value] : *features) f[name] = json_number(static_cast<double>(value));
    o["features"] = std::move(f);
  }
  return o;
}

}  // namespace quorvel::analysis
