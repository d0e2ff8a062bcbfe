#include "verdict/serp_labels.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "analysis/core/builder_hosting.h"
#include "base/strings.h"
#include "text/unicode.h"
#include "text/utf8.h"
#include "url/url.h"
#include "verdict/page_report.h"

namespace quorvel::verdict {
namespace {

using base::json;
using app::AiFilterLevel;

enum class Decision { left_alone, candidate, kept_indirect };

Decision classify(const app::Settings& s, const SiteVerdict& v, bool revealed, const HostCorrections& c,
                  bool always_show) {
  if (!s.block_ai) return Decision::left_alone;
  if (v.has_content && !s.block_ai_content) return Decision::left_alone;
  if (v.level == VerdictLevel::possibly_ai && (s.ai_filter_level != AiFilterLevel::Possible || v.score < 40))
    return Decision::left_alone;
  // A site verdict that finds no AI signs (a visited human page, a host whose pages mostly read human) is
  // never a reason to hide or flag a result.
  if (!v.has_content && v.level == VerdictLevel::unlikely_ai) return Decision::left_alone;
  if (revealed || c.ai_built == false || always_show) return Decision::left_alone;
  if (v.has_content) {
    if (v.declared_content) return Decision::candidate;
    switch (s.ai_filter_level) {
      case AiFilterLevel::Evidence: return Decision::kept_indirect;
      case AiFilterLevel::Likely: return v.score >= 85 ? Decision::candidate : Decision::kept_indirect;
      case AiFilterLevel::Possible: return v.score >= 60 ? Decision::candidate : Decision::kept_indirect;
    }
  }
  if (v.level == VerdictLevel::likely_ai &&
      (v.evidence != EvidenceKind::indirect || v.kind == "ai_service" || v.kind == "correction"))
    return Decision::candidate;
  switch (s.ai_filter_level) {
    case AiFilterLevel::Evidence: return Decision::kept_indirect;
    case AiFilterLevel::Likely:
      return v.level == VerdictLevel::likely_ai ? Decision::candidate : Decision::kept_indirect;
    case AiFilterLevel::Possible: break;
  }
  return v.score >= 40 ? Decision::candidate : Decision::kept_indirect;
}

json optional_text(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }

std::string serp_query(const std::optional<std::string>& view_url) {
  if (!view_url) return "";
  auto parsed = url::Url::parse(*view_url);
  if (!parsed) return "";
  auto q = first_query_param(*parsed, "q");
  if (!q) return "";
  return std::string(text::first_chars(text::repair_utf8(*q), kMaxSerpQueryChars));
}

constexpr std::array<std::string_view, 7> kSecondLevelLabels = {"co", "ac", "com", "org", "net", "gov", "edu"};

std::vector<std::string> site_name_labels(std::string host) {
  while (!host.empty() && host.back() == '.') host.pop_back();
  host = base::ascii_lower(host);
  if (analysis::builder_for_host(host)) return {host.substr(0, host.find('.'))};
  std::vector<std::string> labels;
  for (std::size_t start = 0;;) {
    auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (labels.size() <= 1) return {};
  if (labels.size() == 2) return {labels[0]};
  labels.pop_back();
  for (auto sld : kSecondLevelLabels)
    if (labels.back() == sld) {
      labels.pop_back();
      break;
    }
  return labels;
}

}  // namespace

std::string fold_for_site_match(std::string_view s) {
  std::string out;
  text::for_each_char(s, [&](char32_t cp) {
    if (text::is_alphabetic(cp) || text::is_numeric(cp)) text::append_lower_full(out, cp);
  });
  return out;
}

bool query_names_site(std::string_view query, std::string_view host) {
  std::string folded = fold_for_site_match(query);
  if (folded.size() < 3) return false;
  for (const auto& label : site_name_labels(std::string(host))) {
    if (label == "www" || label == "app" || label == "m") continue;
    std::string name = fold_for_site_match(label);
    if (name.size() >= 3 && folded.find(name) != std::string::npos) return true;
  }
  return false;
}

int64_t local_day(int64_t now_ms, int32_t utc_offset_minutes) {
  constexpr int64_t kDayMs = 86'400'000;
  int64_t t = now_ms + int64_t{utc_offset_minutes} * 60'000;
  int64_t day = t / kDayMs;
  if (t % kDayMs != 0 && t < 0) --day;
  return day;
}

std::optional<SerpLabels> label_serp_results(PresentationHost& host, TabId tab) {
  auto facts = host.tab_facts(tab);
  TabPresentation* page = host.tab_presentation(tab);
  if (!facts || !page || !page->serp) return std::nullopt;
  const SerpState& state = *page->serp;
  const auto& settings = host.settings();
  const auto& memory = host.memory();
  const auto& revealed = host.revealed_serp_hosts();
  const auto& rules = host.site_rules();
  std::string query = serp_query(facts->view_url);

  std::unordered_map<std::string, SiteVerdict> markings;
  for (const auto& h : state.hosts) {
    if (host.host_corrections(h).ai_built != true) continue;
    SiteVerdict m;
    m.label = std::string(kMarkedAiBuiltLabel);
    m.kind = "correction";
    m.level = VerdictLevel::likely_ai;
    if (auto it = memory.host_verdicts.find(h); it != memory.host_verdicts.end()) {
      m.score = it->second.score;
      m.evidence = it->second.evidence;
    }
    markings.emplace(h, std::move(m));
  }

  json labels = json::object();
  json hidden = json::array();
  json labeled = json::array();
  std::unordered_set<std::string> checked;
  auto decide = [&](const std::string& key, const std::string& result_host, const SiteVerdict& v) {
    checked.insert(result_host);
    HostCorrections c = host.host_corrections(result_host);
    Decision d = classify(settings, v, revealed.contains(result_host), c, is_always_show_host(rules, result_host));
    bool hide = false, flag = false;
    std::optional<std::string_view> reason;
    if (d == Decision::candidate) {
      if (query_names_site(query, result_host)) {
        flag = true;
        reason = "searched_for";
      } else {
        hide = true;
      }
    } else if (d == Decision::kept_indirect) {
      reason = "indirect";
    }
    json score = v.kind == "correction" ? json(nullptr) : json(v.score);
    labels[key] = {{"hide", hide}, {"flag", flag}, {"score", score}, {"verdict_label", v.label},
                   {"platform", optional_text(v.platform)}};
    if (d == Decision::left_alone) return;
    json entry = {{"host", result_host}, {"score", score}, {"verdict", verdict_level_name(v.level)},
                  {"verdict_label", v.label}, {"platform", optional_text(v.platform)}, {"source", v.kind}};
    if (key != result_host) entry["url"] = key;
    if (hide) {
      hidden.push_back(std::move(entry));
    } else {
      entry["reason"] = *reason;
      labeled.push_back(std::move(entry));
    }
  };

  for (const auto& h : state.hosts) {
    if (auto m = markings.find(h); m != markings.end()) decide(h, h, m->second);
    else if (auto it = memory.host_verdicts.find(h); it != memory.host_verdicts.end()) decide(h, h, it->second);
  }
  for (const auto& [h, address] : state.exact) {
    if (markings.contains(h) || memory.host_verdicts.contains(h)) continue;
    if (auto it = memory.url_verdicts.find(address); it != memory.url_verdicts.end()) decide(address, h, it->second);
  }

  if (settings.serp_snippet_filter && !state.hosts.empty() && !state.snippet_scores.empty()) {
    for (const auto& h : state.hosts) {
      auto it = state.snippet_scores.find(h);
      if (it == state.snippet_scores.end() || it->second < kSnippetMarkScore) continue;
      json& label = labels[h];
      if (!label.is_object()) label = {{"hide", false}, {"flag", false}};
      label["slop"] = true;
      label["slop_score"] = it->second;
      label["flag"] = true;
    }
  }

  json message = {{"type", "serp"},          {"tab", tab},
                  {"engine", search_engine_name(state.engine)}, {"query", query},
                  {"total", state.hosts.size()}, {"checked", checked.size()},
                  {"hidden", std::move(hidden)}, {"labeled", std::move(labeled)}};
  return SerpLabels{std::move(message), std::move(labels)};
}

void apply_serp_labels(PresentationHost& host, TabId tab) {
  auto result = label_serp_results(host, tab);
  if (!result) return;
  auto facts = host.tab_facts(tab);
  TabPresentation* page = host.tab_presentation(tab);
  uint32_t c = static_cast<uint32_t>(result->message["hidden"].size());
  if (host.is_shown_instance() && host.active_tab() == tab) host.post_to_chrome(result->message);
  uint32_t v = page->serp_counted_nav == facts->nav ? page->serp_counted_hidden : 0;
  if (c > v) {
    page->serp_counted_nav = facts->nav;
    page->serp_counted_hidden = c;
    if (!facts->is_private) {
      app::DayCounts& today = host.today();
      int64_t day = local_day(host.now_ms(), host.utc_offset_minutes());
      if (today.day != day) {
        today.day = day;
        today.hidden = today.warned = today.results_hidden = 0;
      }
      today.results_hidden += c - v;
      host.arm_ui_timer();
      host.refresh_today_all_tabs();
    }
  }
  if (facts->has_web_view)
    host.evaluate_page_script(
        tab, "window.__quorvelSerp && window.__quorvelSerp.apply(" + base::dump_compact(result->labels) + ", true)");
}

bool reveal_serp_result(PresentationHost& host, TabId tab, std::string_view host_json) {
  auto facts = host.tab_facts(tab);
  if (!facts || !facts->has_web_view) return false;
  host.evaluate_page_script(tab, "window.__quorvelSerp && window.__quorvelSerp.reveal(" + std::string(host_json) + ")");
  return true;
}

void handle_serp_show_command(PresentationHost& host, std::string_view result_host) {
  std::string h = base::ascii_lower(text::trim_white_space(result_host));
  auto active = host.active_tab();
  if (!active || h.empty() || h.size() > kMaxSerpShowHostBytes) return;
  reveal_serp_result(host, *active, base::dump_compact(json(h)));
  host.revealed_serp_hosts().insert(h);
  apply_serp_labels(host, *active);
}

}  // namespace quorvel::verdict
