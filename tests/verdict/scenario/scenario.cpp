#include "verdict/scenario/scenario.h"

#include <stdexcept>

#include "store/open.h"
#include "verdict/page_tasks.h"
#include "verdict/scan_pool.h"
#include "verdict/site_rules.h"
#include "verdict/tab_verdict.h"

namespace quorvel::verdict::scenario {

ScenarioHost::ScenarioHost(const std::filesystem::path& profile_dir) : db_path_(profile_dir / store::kProfileDbName) {
  auto opened = store::open_and_migrate(db_path_);
  if (!opened) throw std::runtime_error("scenario database: " + opened.error().to_string());
  db_.emplace(std::move(*opened));
}

verdict::HostCorrections ScenarioHost::host_corrections(std::string_view host) {
  auto rows = store::read_all_corrections(db());
  if (!rows) throw std::runtime_error("scenario corrections: " + rows.error().to_string());
  auto index = verdict::build_correction_index(*rows);
  auto found = index.hosts.find(std::string(host));
  return found == index.hosts.end() ? verdict::HostCorrections{} : found->second;
}

void ScenarioHost::post_site_state(TabId tab) {
  tabs::Tab* entry = model ? model->tab_entry(tab) : nullptr;
  if (entry == nullptr || model->active_tab != tab) return;
  post_to_chrome(site_message(tab, entry->url, entry->is_private, rules));
}

std::optional<base::json> ScenarioHost::page_report_message(TabId tab) {
  if (verdicts == nullptr) return std::nullopt;
  auto built = build_report_message(*verdicts, tab);
  if (!built) return std::nullopt;
  return std::move(built->message);
}

Scenario::Scenario() : host(folder.path()), tabs(host), verdicts(tabs) {
  host.model = &tabs;
  host.verdicts = &verdicts;
  host.prefs = app::Settings{};
}

TabId Scenario::open_page(const std::string& url, bool is_private) {
  TabId id = *tabs.open_tab(tabs::TabPlacement::top(), is_private, url, false, tabs::NavTransition::Typed);
  tabs.activate_tab(id);
  host.run_tasks(tabs);
  start_load(id, url);
  finish_load(id);
  return id;
}

TabId Scenario::open_background_page(const std::string& url) {
  TabId id = *tabs.open_tab(tabs::TabPlacement::top(), false, url, true, tabs::NavTransition::Link);
  host.run_tasks(tabs);
  start_load(id, url);
  finish_load(id);
  return id;
}

void Scenario::start_load(TabId tab, const std::string& url) {
  tabs::Tab* entry = tabs.tab_entry(tab);
  if (entry != nullptr && entry->url != url && !entry->pending_url) tabs.load_url_in_tab(tab, url, tabs::NavTransition::Link);
  tabs.handle_page_load(tab, url, tabs::kLoadStarted);
  tabs.handle_page_load(tab, url, tabs::kLoadCommitted);
  host.run_tasks(tabs);
}

void Scenario::finish_load(TabId tab) {
  tabs::Tab* entry = tabs.tab_entry(tab);
  if (entry == nullptr) return;
  tabs.handle_page_load(tab, entry->url, tabs::kLoadFinished);
  host.run_tasks(tabs);
}

void Scenario::analyse(TabId tab, analysis::ProvenanceReport report, bool sign_in) {
  tabs::Tab* entry = tabs.tab_entry(tab);
  if (entry == nullptr) throw std::logic_error("no such tab");
  std::string url = entry->url;
  PageSnapshot snapshot{url, "<p>page</p>", "page", sign_in, {}};
  static uint64_t key = 1000;
  verdicts.on_page_snapshot(tab, snapshot, ++key);
  entry = tabs.tab_entry(tab);
  report.url = url;
  report.sign_in = sign_in;
  on_scan_result(verdicts, ScanResultEvent{std::make_shared<analysis::ProvenanceReport>(std::move(report)), tab,
                                           entry->page.scan_token});
  host.run_tasks(tabs);
}

void Scenario::local_answer(TabId tab, analysis::ClaudeResult result) {
  PageVerdict* page = verdicts.page_verdict(tab);
  if (page == nullptr) throw std::logic_error("no such tab");
  page->engines[kLocalModelEngine] = analysis::EngineReady{std::move(result)};
  refresh_tab_verdict(verdicts, tab);
  host.run_tasks(tabs);
}

void Scenario::set_site_rule(const std::string& rule_host, const std::string& rule, bool enabled) {
  if (auto st = store::set_site_rule(host.db(), rule_host, rule, enabled); !st)
    throw std::runtime_error("scenario site rule: " + st.error().to_string());
  auto rows = store::read_site_rules(host.db());
  if (!rows) throw std::runtime_error("scenario site rules: " + rows.error().to_string());
  host.rules = site_rule_hosts_from_rows(*rows);
  if (tabs.active_tab) load_site_rules(tabs, *tabs.active_tab);
  host.run_tasks(tabs);
}

void Scenario::correct(const std::string& correction_host, const std::string& head, std::optional<bool> label) {
  if (auto st = store::set_correction(host.db(), correction_host, head, label, 1, std::nullopt); !st)
    throw std::runtime_error("scenario correction: " + st.error().to_string());
}

void Scenario::advance(std::chrono::milliseconds by) {
  host.advance(tabs, by);
  host.run_tasks(tabs);
}

uint8_t Scenario::gate(TabId tab) {
  const GatePage* page = tabs.gate_page(tab);
  if (page == nullptr) throw std::logic_error("no such tab");
  return page->gate_state;
}

std::optional<base::json> Scenario::last(std::string_view type) const {
  auto all = of_type(type);
  if (all.empty()) return std::nullopt;
  return all.back();
}

analysis::ProvenanceReport plain_report(uint32_t words) {
  analysis::ProvenanceReport r;
  r.word_count = words;
  r.score = 10;
  r.verdict = analysis::Verdict::unlikely_ai;
  r.verdict_label = "No strong AI signs";
  return r;
}

analysis::EvidenceItem finding(std::string label, int32_t weight, analysis::EvidenceCategory category,
                               std::optional<std::string_view> builder) {
  analysis::EvidenceItem item;
  item.label = std::move(label);
  item.id = "scenario_finding";
  item.category = category;
  item.category_name = analysis::category_display_name(category);
  item.builder = builder;
  item.weight = weight;
  return item;
}

}  // namespace quorvel::verdict::scenario
