#include "tabs/page_favicon.h"

#include <cstdio>
#include <map>

#include "store/favicons.h"
#include "url/predicates.h"
#include "verdict/favicon_address.h"

namespace quorvel::tabs {

bool TabsHost::read_favicon(std::string, std::move_only_function<void(TabModel&, base::Result<std::optional<std::string>>)>) {
  return false;
}

void handle_page_favicon(TabModel& model, TabId id, std::string_view href) {
  Tab* tab = model.tab_entry(id);
  if (tab == nullptr) return;
  auto host = url::url_host(tab->url);
  if (!host) return;
  if (href.size() >= 5 && href.starts_with("data:")) {
    auto address = verdict::inline_icon_address(href);
    if (address) model.set_tab_icon(id, *host, *address, false);
    return;
  }
  if (tab->icon) return;
  bool submitted =
      model.host().read_favicon(store::ascii_lower_host(*host),
                                [id, host = *host](TabModel& m, base::Result<std::optional<std::string>> row) {
                                  Tab* t = m.tab_entry(id);
                                  if (!row || !*row || t == nullptr || t->icon) return;
                                  m.set_tab_icon(id, host, **row, true);
                                });
  if (!submitted) std::fputs("database thread is not running; dropped a job\n", stderr);
}

void apply_stored_favicons(TabModel& model,
                           const base::Result<std::vector<std::pair<std::string, std::string>>>& found) {
  if (!found) return;
  std::map<std::string, std::string, std::less<>> icons(found->begin(), found->end());
  std::vector<TabId> without_icon;
  for (TabId id : model.ordered_tab_ids()) {
    if (Tab* t = model.tab_entry(id); t != nullptr && !t->icon) without_icon.push_back(id);
  }
  for (TabId id : without_icon) {
    Tab* t = model.tab_entry(id);
    if (t == nullptr) continue;
    auto host = url::url_host(t->url);
    if (!host) continue;
    auto icon = icons.find(store::ascii_lower_host(*host));
    if (icon == icons.end()) continue;
    t->icon = icon->second;
    model.post_tab_state(id);
  }
}

}  // namespace quorvel::tabs
