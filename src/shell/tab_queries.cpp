#include "shell/tab_queries.h"

#include <functional>

#include "analysis/analysis_contract.h"
#include "analysis/provenance.h"
#include "shell/services.h"
#include "shell/tabs_wiring.h"
#include "tabs/model.h"
#include "url/predicates.h"

namespace quorvel::shell {
namespace {

tabs::Tab* active_tab(BrowserContext& ctx) {
  tabs::TabModel* m = tab_model(ctx);
  if (m == nullptr || !m->active_tab) return nullptr;
  return m->tab_entry(*m->active_tab);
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

std::optional<localai::CurrentPage> current_page_of(const tabs::Tab& tab) {
  if (!tab.page.report) return std::nullopt;
  const analysis::ProvenanceReport& r = *tab.page.report;
  return localai::CurrentPage{tab.is_private, r.sign_in, r.url, analysis::analysis_contract_text(r)};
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
    return t ? current_page_of(*t) : std::nullopt;
  });
}

}  // namespace quorvel::shell
