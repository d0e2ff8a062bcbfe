#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

#include "base/random.h"
#include "library/history_url.h"
#include "tabs/model.h"
#include "tabs/session.h"
#include "tabs/tab_json.h"
#include "text/unicode.h"
#include "url/predicates.h"

namespace quorvel::tabs {
namespace {

bool storable_url(const std::string& url) { return url.size() <= kMaxSessionUrlBytes && url::is_http_url(url); }

// The address in the form history keeps, or nothing when it may not be written down.
std::optional<std::string> stored_form(const std::string& address) {
  auto normal = library::normalize_history_url(address);
  if (!normal || !storable_url(normal->url)) return std::nullopt;
  return std::move(normal->url);
}

double usable_zoom(double zoom) {
  return std::isfinite(zoom) && zoom >= kMinSessionZoom && zoom <= kMaxSessionZoom ? zoom : 1.0;
}

// A UUID in any letter case, with or without braces, stored back canonical and lower-case; the nil UUID
// identifies nothing.
std::optional<std::string> canonical_uuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!base::is_canonical_uuid(lower) || lower == "00000000-0000-0000-0000-000000000000") return std::nullopt;
  return lower;
}

}  // namespace

Session build_session_snapshot(const TabModel& model, std::optional<TabId> active, int64_t saved_ms,
                               bool include_unpinned) {
  Session session;
  session.saved_ms = saved_ms;
  std::vector<TabGroup> strip_groups = model.groups_in_strip_order();
  std::vector<uint32_t> taken_groups;  // group ids, in "groups" order
  for (TabId id : model.ordered_tab_ids()) {
    if (session.tabs.size() >= kMaxTabs) break;
    auto found = model.tabs.find(id);
    if (found == model.tabs.end() || !found->second) continue;
    const Tab& tab = *found->second;
    if (tab.is_private || (!include_unpinned && !tab.pinned)) continue;
    if (active && *active == id) session.active = session.tabs.size();
    SessionTab saved;
    if (!tab.pinned) {
      if (auto g = model.tab_group_of(id)) {
        auto group = std::find_if(strip_groups.begin(), strip_groups.end(), [&](const TabGroup& x) { return x.id == *g; });
        if (group != strip_groups.end()) {
          auto index = std::find(taken_groups.begin(), taken_groups.end(), *g);
          if (index == taken_groups.end()) {
            taken_groups.push_back(*g);
            session.groups.push_back(SessionGroup{group->name, std::string(group_color_name(group->colour)), group->collapsed});
            index = taken_groups.end() - 1;
          }
          saved.group = static_cast<uint64_t>(index - taken_groups.begin());
        }
      }
    }
    saved.url = stored_form(tab.url);
    if (saved.url) saved.title = text::collapse_whitespace(tab.title, kMaxSessionTitleChars);
    if (tab.pinned && tab.pin_url) saved.pin_url = stored_form(*tab.pin_url);
    saved.zoom = usable_zoom(tab.zoom);
    saved.continuity_id = tab.continuity_id;
    saved.pinned = tab.pinned;
    session.tabs.push_back(std::move(saved));
  }
  return session;
}

void clean_session(Session& session, bool include_unpinned) {
  if (session.tabs.size() > kMaxTabs) session.tabs.resize(kMaxTabs);
  if (session.groups.size() > kMaxGroups) session.groups.resize(kMaxGroups);
  for (SessionGroup& g : session.groups) g.name = text::collapse_whitespace(g.name, kMaxGroupNameChars);
  std::set<std::string, std::less<>> identities;
  for (SessionTab& t : session.tabs) {
    if (t.continuity_id) {
      t.continuity_id = canonical_uuid(*t.continuity_id);
      if (t.continuity_id && !identities.insert(*t.continuity_id).second) t.continuity_id.reset();
    }
    if (t.group && (t.pinned || *t.group >= session.groups.size())) t.group.reset();
    if (t.url && !storable_url(*t.url)) t.url.reset();
    t.title = text::collapse_whitespace(t.title, kMaxSessionTitleChars);
    if (t.pin_url && (!t.pinned || !storable_url(*t.pin_url))) t.pin_url.reset();
    t.zoom = usable_zoom(t.zoom);
  }
  if (session.tabs.empty()) {
    session.active = 0;
  } else {
    session.active = std::min<uint64_t>(session.active, session.tabs.size() - 1);
  }
  if (include_unpinned) return;
  std::vector<SessionTab> kept;
  uint64_t active = 0;
  for (std::size_t i = 0; i < session.tabs.size(); ++i) {
    if (!session.tabs[i].pinned) continue;
    if (i == session.active) active = kept.size();
    kept.push_back(std::move(session.tabs[i]));
  }
  session.tabs = std::move(kept);
  session.active = active;
}

std::vector<TabId> restore_session_tabs(TabModel& model, const Session& session) {
  std::vector<TabId> ids;
  std::vector<std::vector<TabId>> members(session.groups.size());
  for (const SessionTab& saved : session.tabs) {
    auto tab = std::make_unique<Tab>(take_next_tab_id(), false);
    TabId id = tab->id;
    tab->url = saved.url.value_or("");
    tab->title = saved.title;
    tab->pinned = saved.pinned;
    tab->pin_url = saved.pin_url;
    tab->zoom = saved.zoom;
    tab->continuity_id = saved.continuity_id;
    tab->pending_transition = NavTransition::Restored;
    model.insert_tab(std::move(tab), TabPlacement::at(model.regular_ids.size()));
    ids.push_back(id);
    if (saved.group && *saved.group < members.size()) members[*saved.group].push_back(id);
  }
  for (std::size_t g = 0; g < session.groups.size(); ++g) {
    if (members[g].empty()) continue;
    const SessionGroup& group = session.groups[g];
    (void)model.create_group(members[g], group.name, parse_group_color(group.color), group.collapsed);
  }
  return ids;
}

}  // namespace quorvel::tabs
