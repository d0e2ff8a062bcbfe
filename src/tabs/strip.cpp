// The strip and its groups: order, membership and the contiguity of each group.
#include <algorithm>
#include <array>

#include "tabs/model.h"
#include "tabs/tab_json.h"
#include "text/unicode.h"

namespace quorvel::tabs {

TabId take_next_tab_id() {
  static std::atomic<TabId> next{1};
  return next.fetch_add(1);
}

Tab* TabModel::tab_entry(TabId id) {
  auto it = tabs.find(id);
  return it == tabs.end() ? nullptr : it->second.get();
}

std::vector<TabId> TabModel::ordered_tab_ids() const {
  std::vector<TabId> out = pinned_ids;
  out.insert(out.end(), regular_ids.begin(), regular_ids.end());
  return out;
}

std::vector<TabId> TabModel::ids_active_last() const {
  std::vector<TabId> out = ordered_tab_ids();
  std::stable_partition(out.begin(), out.end(), [&](TabId id) { return id != active_tab; });
  return out;
}

std::vector<TabId> TabModel::recent_tab_ids() const {
  std::vector<TabId> out = recent_ids;
  for (TabId id : ordered_tab_ids()) {
    if (std::find(recent_ids.begin(), recent_ids.end(), id) == recent_ids.end()) out.push_back(id);
  }
  return out;
}

std::vector<TabId> TabModel::tabs_in_group(uint32_t group) const {
  std::vector<TabId> out;
  for (TabId id : regular_ids) {
    auto it = tab_groups.find(id);
    if (it != tab_groups.end() && it->second == group) out.push_back(id);
  }
  return out;
}

std::optional<uint32_t> TabModel::tab_group_of(TabId tab) const {
  auto it = tab_groups.find(tab);
  if (it == tab_groups.end()) return std::nullopt;
  return it->second;
}

std::vector<TabGroup> TabModel::groups_in_strip_order() const {
  std::vector<TabGroup> out;
  std::set<uint32_t> seen;
  for (TabId id : regular_ids) {
    auto g = tab_group_of(id);
    if (!g || !seen.insert(*g).second) continue;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const TabGroup& x) { return x.id == *g; });
    if (it != groups.end()) out.push_back(*it);
  }
  return out;
}

base::json TabModel::groups_json() const {
  base::json out = base::json::array();
  for (const TabGroup& g : groups_in_strip_order()) {
    out.push_back(base::json{{"collapsed", g.collapsed},
                             {"color", group_color_name(g.colour)},
                             {"id", g.id},
                             {"name", g.name},
                             {"tabs", tabs_in_group(g.id)}});
  }
  return out;
}

void TabModel::normalize_groups() {
  std::vector<TabId> next;
  next.reserve(regular_ids.size());
  std::set<uint32_t> emitted;
  for (TabId id : regular_ids) {
    auto g = tab_group_of(id);
    if (!g) {
      next.push_back(id);
      continue;
    }
    if (!emitted.insert(*g).second) continue;
    for (TabId member : regular_ids) {
      if (tab_group_of(member) == g) next.push_back(member);
    }
  }
  regular_ids = std::move(next);
  std::set<uint32_t> used;
  for (const auto& [tab, g] : tab_groups) used.insert(g);
  std::erase_if(groups, [&](const TabGroup& g) { return !used.contains(g.id); });
}

std::optional<uint32_t> TabModel::create_group(const std::vector<TabId>& ids, std::string_view name,
                                               GroupColor colour, bool collapsed) {
  std::vector<TabId> members;
  for (TabId id : ids) {
    if (std::find(regular_ids.begin(), regular_ids.end(), id) != regular_ids.end() &&
        std::find(members.begin(), members.end(), id) == members.end()) {
      members.push_back(id);
    }
  }
  if (members.empty() || groups.size() >= kMaxGroups) return std::nullopt;
  uint32_t id = ++last_group_id;
  if (colour == GroupColor::Unset) {
    static constexpr std::array<GroupColor, 9> kOrder = {GroupColor::Blue,  GroupColor::Red,    GroupColor::Yellow,
                                                         GroupColor::Green, GroupColor::Pink,   GroupColor::Purple,
                                                         GroupColor::Cyan,  GroupColor::Orange, GroupColor::Grey};
    auto unused = std::find_if(kOrder.begin(), kOrder.end(), [&](GroupColor c) {
      return std::none_of(groups.begin(), groups.end(), [&](const TabGroup& g) { return g.colour == c; });
    });
    colour = unused != kOrder.end() ? *unused : kOrder[groups.size() % kOrder.size()];
  }
  groups.push_back(TabGroup{text::collapse_whitespace(name, kMaxGroupNameChars), id, collapsed, colour});
  // The members become one block where the first of them stood, in their strip order.
  auto first = std::find_if(regular_ids.begin(), regular_ids.end(), [&](TabId t) {
    return std::find(members.begin(), members.end(), t) != members.end();
  });
  std::size_t at = static_cast<std::size_t>(first - regular_ids.begin());
  std::vector<TabId> block;
  std::vector<TabId> rest;
  for (std::size_t i = 0; i < regular_ids.size(); ++i) {
    TabId t = regular_ids[i];
    bool member = std::find(members.begin(), members.end(), t) != members.end();
    if (member) block.push_back(t);
    else rest.push_back(t);
  }
  std::size_t before = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (std::find(members.begin(), members.end(), regular_ids[i]) == members.end()) ++before;
  }
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(before), block.begin(), block.end());
  regular_ids = std::move(rest);
  for (TabId t : block) tab_groups[t] = id;
  normalize_groups();
  return id;
}

bool TabModel::join_group(TabId tab, uint32_t group) {
  bool exists = std::any_of(groups.begin(), groups.end(), [&](const TabGroup& g) { return g.id == group; });
  auto pos = std::find(regular_ids.begin(), regular_ids.end(), tab);
  if (!exists || tab_group_of(tab) == group || pos == regular_ids.end()) return false;
  regular_ids.erase(pos);
  auto last = std::find_if(regular_ids.rbegin(), regular_ids.rend(),
                           [&](TabId t) { return tab_group_of(t) == group; });
  if (last == regular_ids.rend()) regular_ids.push_back(tab);
  else regular_ids.insert(last.base(), tab);
  tab_groups[tab] = group;
  normalize_groups();
  return true;
}

}  // namespace quorvel::tabs
