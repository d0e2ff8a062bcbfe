#include "verdict/serp_messages.h"

#include "base/strings.h"
#include "url/url.h"
#include "verdict/engine_hosts.h"
#include "verdict/serp_labels.h"

namespace quorvel::verdict {

bool is_image_search(const url::Url& address, std::string_view host) {
  std::string_view text = address.href();
  if (is_google_host(host))
    return address.path_view() == "/search" &&
           (search_query_param(text, "tbm", "isch") || search_query_param(text, "udm", "2"));
  if (host == kDuckDuckGoDomain || host.ends_with("." + std::string(kDuckDuckGoDomain)))
    return search_query_param(text, "ia", "images") || search_query_param(text, "iax", "images");
  if (host == kBingDomain || host == "www." + std::string(kBingDomain)) return address.path_view() == "/images/search";
  return false;
}

void serp_results_message(PresentationHost& host, TabId tab, const SerpMessage& message) {
  const auto& settings = host.settings();
  if (message.kind != "serp" || !settings.block_ai) return;
  auto facts = host.tab_facts(tab);
  TabPresentation* page = host.tab_presentation(tab);
  if (!facts || !page || !facts->has_web_view || !facts->view_url) return;
  auto engine = recognise_search_page(*facts->view_url);
  if (engine == SearchEngine::none) return;
  if (auto parsed = url::Url::parse(*facts->view_url)) {
    std::string lower = base::ascii_lower(parsed->hostname());
    if (is_image_search(*parsed, lower) && !settings.block_ai_images) return;
  }
  if (!page->serp || page->serp->nav != facts->nav) page->serp = SerpState::make(tab, facts->nav, engine);
  SerpState& state = *page->serp;
  std::size_t room = state.hosts.size() >= kMaxSerpHosts ? 0 : kMaxSerpHosts - state.hosts.size();
  auto& memory = host.memory();
  for (auto& [result_host, address] : collect_serp_results(message.results, state.seen, room)) {
    if (state.seen.insert(result_host).second) state.hosts.push_back(result_host);
    if (memory.host_verdicts.contains(result_host)) continue;
    if (auto verdict = builder_site_verdict(result_host))
      remember_capped(memory.host_verdicts, result_host, std::move(*verdict));
  }
  normalise_serp_results(state, message.results);
  if (settings.serp_snippet_filter) serp_snippet_ai_phrases(message.results, state.snippet_scores);
  apply_serp_labels(host, tab);
  host.post_tab_state(tab);
}

void serp_show(PresentationHost& host, TabId tab, std::string_view result_host) {
  auto facts = host.tab_facts(tab);
  TabPresentation* page = host.tab_presentation(tab);
  if (!facts || !page) return;
  bool is_search = facts->has_web_view && facts->view_url &&
                   recognise_search_page(*facts->view_url) != SearchEngine::none;
  if (!page->serp || page->serp->seen.empty() || !page->serp->seen.contains(std::string(result_host))) return;
  if (!is_search) return;
  host.revealed_serp_hosts().insert(std::string(result_host));
  apply_serp_labels(host, tab);
}

}  // namespace quorvel::verdict
