#include "verdict/settings_refresh.h"

#include "verdict/content_filter.h"
#include "verdict/serp_labels.h"

namespace quorvel::verdict {

void refresh_tabs_after_settings(PresentationHost& host, const std::vector<TabId>& tabs, const app::Settings& old) {
  for (TabId tab : tabs) configure_content_filter(host, tab);
  bool snippets_changed = old.serp_snippet_filter != host.settings().serp_snippet_filter;
  for (TabId tab : tabs) {
    TabPresentation* page = host.tab_presentation(tab);
    if (!page || !page->serp) continue;
    if (!snippets_changed) {
      apply_serp_labels(host, tab);
      continue;
    }
    auto facts = host.tab_facts(tab);
    if (facts && facts->has_web_view)
      host.evaluate_page_script(tab, "window.__quorvelSerp && window.__quorvelSerp.resend()");
  }
}

}  // namespace quorvel::verdict
