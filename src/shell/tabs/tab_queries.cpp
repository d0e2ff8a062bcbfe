#include "shell/tabs/tab_queries.h"

#include <cstdio>
#include <functional>

#include "analysis/report/analysis_contract.h"
#include "analysis/report/provenance_report.h"
#include "shell/core/services.h"
#include "shell/tabs/tabs_wiring.h"
#include "tabs/model.h"
#include "url/predicates.h"

namespace quorvel::shell {
namespace {

// Enough answers for the pages of a session's open tabs; the cache starts over when it is full.
constexpr std::size_t kMaxCachedLocalResults = 256;

std::string page_id_of(const tabs::Tab& tab) {
  return std::to_string(tab.page.load_gen) + "." + std::to_string(tab.page.scan_token);
}

tabs::Tab* active_tab(BrowserContext& ctx) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr || !m->active_tab) return nullptr;
  return m->tab_entry(*m->active_tab);
}

TabLocalStates& local_states() {
  static TabLocalStates states;
  return states;
}

}  // namespace

std::vector<library::TabCandidate> tab_candidates_of(tabs::TabModel& model) {
  std::vector<library::TabCandidate> out;
  for (tabs::TabId id : model.ordered_tab_ids()) {
    tabs::Tab* t = model.tab_entry(id);
    if (t == nullptr) continue;
    out.push_back(library::TabCandidate{id, t->title, url::is_http_url(t->url) ? t->url : std::string(),
                                        t->is_private, model.active_tab == id});
  }
  return out;
}

library::TabFacts tab_facts_of(const tabs::Tab& tab) {
  return library::TabFacts{tab.is_private, tab.title.empty() ? std::nullopt : std::optional<std::string>(tab.title)};
}

std::optional<localai::TabPage> tab_page_of(const tabs::Tab& tab) {
  if (!tab.page.report) return std::nullopt;
  const analysis::ProvenanceReport& r = *tab.page.report;
  std::string digest = analysis::analysis_contract_text(r);
  char key[17];
  std::snprintf(key, sizeof key, "%016zx", std::hash<std::string>{}(r.url + '\n' + digest));
  return localai::TabPage{tab.is_private, r.sign_in, r.url, std::move(digest), page_id_of(tab), key};
}

analysis::EngineState TabLocalStates::state(uint64_t tab, const std::string& page_id) const {
  auto it = states_.find(tab);
  if (it == states_.end() || it->second.page_id != page_id) return analysis::EngineOff{};
  return it->second.state;
}

void TabLocalStates::set(uint64_t tab, const std::string& page_id, analysis::EngineState state) {
  states_[tab] = Entry{page_id, std::move(state)};
}

bool TabLocalStates::finish(uint64_t tab, const std::string& current_page_id, const std::string& page_id,
                            const std::string& page_key, analysis::EngineState state) {
  if (const auto* ready = std::get_if<analysis::EngineReady>(&state)) {
    if (cache_.size() >= kMaxCachedLocalResults) cache_.clear();
    cache_[page_key] = ready->result;
  }
  if (current_page_id != page_id) return false;
  set(tab, page_id, std::move(state));
  return true;
}

std::optional<analysis::ClaudeResult> TabLocalStates::cached(const std::string& page_key) const {
  auto it = cache_.find(page_key);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

void install_tab_queries(BrowserContext& ctx) {
  TabQueries& q = services(ctx).tabs;
  auto fill = [](auto& member, auto function) {
    if (!member) member = std::move(function);
  };
  fill(q.tab_facts, [](BrowserContext& c, TabId id) -> std::optional<library::TabFacts> {
    tabs::TabModel* m = tab_model(c);
    tabs::Tab* t = m ? m->tab_entry(id) : nullptr;
    if (t == nullptr) return std::nullopt;
    return tab_facts_of(*t);
  });
  fill(q.active_tab_url, [](BrowserContext& c) -> std::optional<std::string> {
    tabs::Tab* t = active_tab(c);
    if (t == nullptr || t->url.empty()) return std::nullopt;
    return t->url;
  });
  fill(q.active_tab_title, [](BrowserContext& c) -> std::optional<std::string> {
    tabs::Tab* t = active_tab(c);
    if (t == nullptr || t->title.empty()) return std::nullopt;
    return t->title;
  });
  fill(q.focus_active_tab, [](BrowserContext& c) {
    if (tabs::TabModel* m = tab_model(c)) m->focus_active_tab();
  });
  fill(q.forget_recent_titles, [](BrowserContext&) { forget_recent_titles(); });
  fill(q.tab_candidates, [](BrowserContext& c) {
    tabs::TabModel* m = tab_model(c);
    return m ? tab_candidates_of(*m) : std::vector<library::TabCandidate>{};
  });
  fill(q.revert_tab_navigation, [](BrowserContext& c, TabId id, const std::string& address) {
    if (tabs::TabModel* m = tab_model(c)) m->revert_tab_navigation(id, address);
  });
  fill(q.current_page, [](BrowserContext& c) -> std::optional<localai::CurrentPage> {
    tabs::Tab* t = active_tab(c);
    auto page = t ? tab_page_of(*t) : std::nullopt;
    if (!page) return std::nullopt;
    return localai::CurrentPage{page->private_tab, page->sign_in, std::move(page->url), std::move(page->digest)};
  });
  fill(q.tab_page, [](BrowserContext& c, uint64_t id) -> std::optional<localai::TabPage> {
    tabs::TabModel* m = tab_model(c);
    tabs::Tab* t = m ? m->tab_entry(id) : nullptr;
    return t ? tab_page_of(*t) : std::nullopt;
  });
  fill(q.tab_local_state, [](BrowserContext& c, uint64_t id) -> std::optional<analysis::EngineState> {
    tabs::TabModel* m = tab_model(c);
    tabs::Tab* t = m ? m->tab_entry(id) : nullptr;
    if (t == nullptr) return std::nullopt;
    return local_states().state(id, page_id_of(*t));
  });
  fill(q.cached_local_result, [](BrowserContext&, const std::string& key) { return local_states().cached(key); });
  fill(q.set_tab_local_state, [](BrowserContext& c, uint64_t id, analysis::EngineState state) {
    tabs::TabModel* m = tab_model(c);
    tabs::Tab* t = m ? m->tab_entry(id) : nullptr;
    if (t != nullptr) local_states().set(id, page_id_of(*t), std::move(state));
  });
  fill(q.finish_tab_local_state, [](BrowserContext& c, uint64_t id, const std::string& page_id,
                                    const std::string& page_key, analysis::EngineState state) {
    tabs::TabModel* m = tab_model(c);
    tabs::Tab* t = m ? m->tab_entry(id) : nullptr;
    if (t == nullptr) return local_states().forget_tab(id);
    if (local_states().finish(id, page_id_of(*t), page_id, page_key, std::move(state)) && m->active_tab == id)
      m->post_page_state(id);
  });
}

}  // namespace quorvel::shell
