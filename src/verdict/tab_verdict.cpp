#include "verdict/tab_verdict.h"

#include <algorithm>
#include <cmath>

#include "analysis/core/evidence.h"
#include "analysis/fusion/host_classes.h"
#include "analysis/report/report_json.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "chrome/sensitive.h"
#include "url/predicates.h"
#include "verdict/site_rules.h"
#include "verdict/verdict_memory.h"

namespace quorvel::verdict {

namespace {

const analysis::ClaudeResult* ready_result(const analysis::EngineState& state) {
  const auto* ready = std::get_if<analysis::EngineReady>(&state);
  return ready ? &ready->result : nullptr;
}

// The Ormik row: the engine states' JSON, with Ormik's own answer when it is ready.
base::json ormik_state_json(const OrmikState& state) {
  if (const auto* ready = std::get_if<OrmikReady>(&state)) {
    base::json result = base::json::object();
    result["ai_built"] = ready->result.ai_built;
    result["builder"] = ready->result.builder;
    result["builder_confidence"] = ready->result.builder_confidence;
    result["copy_ai"] = ready->result.copy_ai;
    result["design_generic"] = ready->result.design_generic;
    result["model"] = ready->result.model;
    return base::json{{"state", "ready"}, {"result", std::move(result)}};
  }
  return std::visit(
      [](const auto& s) -> base::json {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, OrmikReady>) return base::json::object();
        else return analysis::local_check_json(analysis::EngineState{s});
      },
      state);
}

// The local model's answer when it may judge the page: answered, and not by one of the built-in models.
const analysis::ClaudeResult* gating_local_result(const PageVerdict& page) {
  const analysis::ClaudeResult* local = ready_result(page.engines[kLocalModelEngine]);
  return local != nullptr && !is_builtin_model_tag(local->model) ? local : nullptr;
}

std::string verdict_url(const PageVerdict& page, const TabFacts& facts) {
  return page.document_url.empty() ? facts.url : page.document_url;
}

HostCorrections corrections_of(TabVerdictState& state, const std::optional<std::string>& host) {
  GateTabs* gates = state.gate_tabs();
  return gates != nullptr && host ? gates->host_corrections(*host) : HostCorrections{};
}

uint8_t percent_score(double probability) {
  double score = std::round(probability * 100.0);  // half away from zero
  return static_cast<uint8_t>(std::clamp(score, 0.0, 255.0));
}

std::optional<ContentVerdict> content_verdict(const app::Settings& settings, const analysis::ProvenanceReport& report,
                                              const analysis::ClaudeResult* local) {
  if (!settings.block_ai_content) return std::nullopt;
  if (report.ai_content.level == 2) {  // the page declares AI-generated content
    ContentVerdict v{1.0, 100, {}};
    for (const auto& signal : report.ai_content.signals) v.evidence.push_back(signal.label);
    return v;
  }
  if (settings.ai_filter_level == app::AiFilterLevel::Evidence || report.word_count < kMinContentWords ||
      local == nullptr || !local->ai_content || local->ai_content->evidence.empty())
    return std::nullopt;
  double needed = settings.ai_filter_level == app::AiFilterLevel::Possible ? 0.6 : 0.85;
  if (!(local->ai_content->probability >= needed)) return std::nullopt;
  return ContentVerdict{local->ai_content->probability, percent_score(local->ai_content->probability),
                        local->ai_content->evidence};
}

bool gate_worthy(const analysis::FusedVerdict& verdict, const HostCorrections& corrections,
                 app::AiFilterLevel level) {
  if (corrections.ai_built) return *corrections.ai_built;
  if (verdict.level == 0 && verdict.basis != analysis::VerdictBasis::indirect) return true;
  switch (level) {
    case app::AiFilterLevel::Likely: return verdict.level == 0;
    case app::AiFilterLevel::Possible: return verdict.score >= kPossibleGateScore;
    case app::AiFilterLevel::Evidence: return false;
  }
  return false;
}

VerdictLevel memory_level(uint8_t level) {
  return level == 0 ? VerdictLevel::likely_ai : level == 1 ? VerdictLevel::possibly_ai : VerdictLevel::unlikely_ai;
}

std::vector<std::string> spoof_reasons(const analysis::SpoofAssessment& spoof) {
  std::vector<std::string> reasons;
  for (const auto& signal : spoof.signals) {
    if (reasons.size() == kMaxSpoofReasons) break;
    if (signal.weight >= kMinSpoofReasonWeight) reasons.push_back(signal.label);
  }
  return reasons;
}

}  // namespace

analysis::FusedVerdict fuse_page_verdict(const PageVerdict& page) {
  std::vector<analysis::EngineEntry> engines;
  for (std::size_t i = 0; i < kEngineNames.size(); ++i) engines.push_back({kEngineNames[i], ready_result(page.engines[i])});
  const auto* ormik = std::get_if<OrmikReady>(&page.site_check);
  return analysis::fuse_verdict(*page.report, ormik ? &ormik->result : nullptr, engines);
}

std::optional<store::CorrectionContext> ai_built_correction_context(const PageVerdict* page) {
  if (page == nullptr || !page->report || analysis::has_evidence(page->report->signals, "agent_provenance"))
    return std::nullopt;
  return store::CorrectionContext{fuse_page_verdict(*page).score, page->report->platform ? "fingerprint" : "indirect"};
}

std::optional<ReportMessage> build_report_message(TabVerdictState& state, TabId tab) {
  auto facts = state.tab_facts(tab);
  PageVerdict* page = state.page_verdict(tab);
  if (!facts || !page || !page->report) return std::nullopt;
  analysis::FusedVerdict fused = fuse_page_verdict(*page);
  auto is_pending = [](const analysis::EngineState& s) { return std::holds_alternative<analysis::EnginePending>(s); };
  bool pending = std::holds_alternative<analysis::EnginePending>(page->site_check) ||
                 std::ranges::any_of(page->engines, is_pending);

  base::json message = base::json::object();
  message["type"] = "report";
  message["tab"] = tab;
  message["seq"] = page->report_scan_token;
  message["nav"] = facts->load_gen;
  message["report"] = analysis::serialize_provenance_report(*page->report);
  message["sign_in"] = page->report->sign_in;
  message["private"] = facts->is_private;
  message["corrections"] = corrections_json(corrections_of(state, url::normalized_host(page->report->url)));
  message["ormik"] = ormik_state_json(page->site_check);
  message["claude"] = analysis::local_check_json(page->engines[kClaudeEngine]);
  message["openai"] = analysis::local_check_json(page->engines[kOpenAiEngine]);
  message["local"] = analysis::local_check_json(page->engines[kLocalModelEngine]);
  message["fuse"] = analysis::report_json(fused);
  message["pending"] = pending;
  return ReportMessage{std::move(fused), std::move(message), pending};
}

void refresh_tab_verdict(TabVerdictState& state, TabId tab) {
  auto built = build_report_message(state, tab);
  if (!built) return;
  auto facts = state.tab_facts(tab);
  PageVerdict* page = state.page_verdict(tab);
  if (!facts || page == nullptr || !page->report) return;
  state.count_page_read(tab);
  GateTabs* gates = state.gate_tabs();
  if (gates == nullptr) {  // no gates to decide (a headless measurement): the report alone
    if (state.is_active_visible_tab(tab)) state.post_to_chrome(std::move(built->message));
    state.post_tab_state(tab);
    return;
  }
  std::shared_ptr<const analysis::ProvenanceReport> report = page->report;
  const app::Settings& settings = gates->settings();
  std::string url = verdict_url(*page, *facts);
  auto host = url::normalized_host(url);
  HostCorrections corrections = corrections_of(state, host);

  bool exempt = gates->host_is_exempt(url) || (host && host_always_shown(*gates, *host));
  bool spoof_wanted = !exempt && report->spoof.warn && settings.spoof_warn && corrections.spoof != false;
  // A covering frame's report speaks for the page on impersonation only: what it says of being AI-built is
  // the framed site's, shown as such, and never holds the page that frames it.
  bool ai_allowed = !exempt && settings.block_ai && !report->framed &&
                    (!report->sign_in || (host && analysis::known_ai_service(*host, &chrome::is_sensitive_host))) &&
                    corrections.ai_built != false;

  // Only the page's own analysis and a local model of the user's choice may hold a page back.
  const analysis::ClaudeResult* local = gating_local_result(*page);
  analysis::FusedVerdict gate_verdict = analysis::fuse_verdict(*report, nullptr, {{kEngineNames[kLocalModelEngine], local}});
  auto content = content_verdict(settings, *report, local);

  if (!facts->is_private) {
    SiteVerdict remembered;
    if (content) {
      remembered.label = std::string(kContentVerdictLabel);
      remembered.kind = "content";
      remembered.score = content->score;
      remembered.level = VerdictLevel::likely_ai;
    } else {
      remembered.label = std::string(gate_verdict.label);
      remembered.kind = "visited";
      remembered.score = gate_verdict.score;
      remembered.level = memory_level(gate_verdict.level);
    }
    remembered.evidence = gate_verdict.basis;
    remembered.platform = gate_verdict.builder;
    remembered.has_content = content.has_value();
    remembered.declared_content = report->ai_content.level == 2;
    state.remember_page_verdict(tab, url, remembered);
  }

  if (state.is_active_visible_tab(tab)) state.post_to_chrome(std::move(built->message));
  state.post_tab_state(tab);
  state.configure_content_filter(tab);
  // Full screen was let in for a page judged no impersonation: one judged a possible one leaves it. (A
  // field for a secret ends it where it is inside, or over, the element in full screen: see the snapshot.)
  if (report->spoof.level > 0) gates->end_page_fullscreen(tab);

  // Judged on what could be read, a page whose unread part may hold the sign-in the rest asks for is not
  // shown as judged: the person chooses.
  const auto& spoof_facts = report->spoof;
  bool sensitive_fields = report->sign_in || spoof_facts.password_fields + spoof_facts.one_time_code_fields +
                                                     spoof_facts.card_fields + spoof_facts.seed_fields > 0;
  const GatePage* gate_page = gates->gate_page(tab);
  if (!spoof_wanted && !exempt && gate_page != nullptr &&
      unread_gate_wanted(*gate_page, sensitive_fields, spoof_facts.brand.has_value())) {
    post_unread_gate(*gates, tab);
    return;
  }
  if (spoof_wanted) {
    const auto& spoof = report->spoof;
    post_spoof_gate(*gates, tab, spoof.brand, std::string(spoof.label), spoof.score, spoof_reasons(spoof));
    return;
  }
  if (gate_known_ai_service(*gates, tab)) return;
  if (ai_allowed && corrections.ai_built == true) {
    base::json marked = analysis::report_json(gate_verdict);
    marked["verdict"] = "likely_ai";
    marked["verdict_label"] = "AI-built (you marked this site)";
    marked["evidence"] = "correction";
    marked["platform"] = nullptr;
    marked["sources"] = {"your correction"};
    marked["reasons"] = {base::ui_text("You marked this host as AI-built. The automatic score is unchanged.")};
    post_ai_gate(*gates, tab, std::move(marked));
    return;
  }
  if (ai_allowed && content) {
    post_ai_gate(*gates, tab,
                 base::json{{"score", content->score},
                            {"verdict", "likely_ai"},
                            {"verdict_label", kContentVerdictLabel},
                            {"sources", {"local content check"}},
                            {"evidence", "content"},
                            {"platform", nullptr},
                            {"reasons", content->evidence}});
    return;
  }
  if (ai_allowed && gate_worthy(gate_verdict, corrections, settings.ai_filter_level)) {
    post_ai_gate(*gates, tab, analysis::report_json(gate_verdict));
    return;
  }
  if (facts->gate != GateState::open) post_gate_state(*gates, tab, kGateOpen);
}

bool gate_known_ai_service(TabVerdictState& state, TabId tab) {
  GateTabs* gates = state.gate_tabs();
  return gates != nullptr && gate_known_ai_service(*gates, tab);
}

void post_ai_gate(TabVerdictState& state, TabId tab, base::json verdict) {
  if (GateTabs* gates = state.gate_tabs()) post_ai_gate(*gates, tab, std::move(verdict));
}

void allow_once(TabVerdictState& state, TabId tab) {
  GateTabs* gates = state.gate_tabs();
  auto load = gates ? gates->load_facts(tab) : std::nullopt;
  if (!load) return;
  if (auto host = url::normalized_host(load->url)) gates->exempt_host(*host);
  post_gate_state(*gates, tab, kGateOpen);
  state.configure_content_filter(tab);
}

void release_tab_gate(TabVerdictState& state, TabId tab) {
  if (GateTabs* gates = state.gate_tabs())
    release_tab_gate(*gates, tab, [&state](GateTabId id) { refresh_tab_verdict(state, id); });
}

void mark_page_unreadable(TabVerdictState& state, TabId tab, uint64_t nav) {
  if (GateTabs* gates = state.gate_tabs()) mark_page_unreadable(*gates, tab, nav);
}

bool host_in_rule_set(const std::unordered_set<std::string>& hosts, std::string_view host) {
  return hosts.contains(normalize_rule_host(host));
}

SiteRuleSets site_rule_sets_from_rows(const std::vector<store::SiteRule>& rows) {
  return site_rule_hosts_from_rows(rows);
}

base::json corrections_json(const HostCorrections& c) {
  base::json out = base::json::object();
  if (c.ai_built) out["ai_built"] = *c.ai_built;
  if (c.slop) out["slop"] = *c.slop;
  if (c.spoof) out["spoof"] = *c.spoof;
  return out;
}

}  // namespace quorvel::verdict
