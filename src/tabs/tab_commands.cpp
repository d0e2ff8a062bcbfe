#include "tabs/tab_commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "base/json.h"
#include "tabs/model.h"
#include "tabs/tab_json.h"
#include "text/unicode.h"
#include "url/predicates.h"

namespace quorvel::tabs {
namespace {

using K = TabCommandKind;

constexpr std::array<std::string_view, 20> kWireNames = {
    "tab.new",      "tab.close",          "tab.close_all",     "tab.close_private", "tab.activate",
    "tab.move",     "tab.pin",            "tab.duplicate",     "tab.reopen_closed", "tab.reset_pinned",
    "tab.remove_pinned", "tab.group",     "tab.combine",       "tab.ungroup",       "group.edit",
    "group.collapse", "group.ungroup",    "group.close",       "group.merge",       "group.new_tab",
};

struct Fields {
  const base::json& object;

  base::Status missing(const char* key) const { return base::fail(std::string("missing field `") + key + "`"); }
  base::Status wrong(const char* key, const char* expected) const {
    return base::fail(std::string("invalid type for `") + key + "`, expected " + expected);
  }
  base::Status unsigned_int(const char* key, uint64_t max, uint64_t& out) const {
    auto it = object.find(key);
    if (it == object.end()) return missing(key);
    if (!it->is_number_unsigned() || it->get<uint64_t>() > max) return wrong(key, "an unsigned integer");
    out = it->get<uint64_t>();
    return {};
  }
  base::Status flag(const char* key, bool& out, bool required) const {
    auto it = object.find(key);
    if (it == object.end()) return required ? missing(key) : base::Status{};
    if (!it->is_boolean()) return wrong(key, "a boolean");
    out = it->get<bool>();
    return {};
  }
  base::Status tab(const char* key, TabId& out) const {
    uint64_t v = 0;
    auto r = unsigned_int(key, std::numeric_limits<uint64_t>::max(), v);
    out = v;
    return r;
  }
  base::Status group(const char* key, uint32_t& out) const {
    uint64_t v = 0;
    auto r = unsigned_int(key, std::numeric_limits<uint32_t>::max(), v);
    out = static_cast<uint32_t>(v);
    return r;
  }
  base::Status optional_group(const char* key, GroupField& out) const {
    auto it = object.find(key);
    if (it == object.end()) return {};
    out.present = true;
    if (it->is_null()) return {};
    uint32_t id = 0;
    if (auto r = group(key, id); !r) return r;
    out.id = id;
    return {};
  }
};

std::string unknown_variant(std::string_view cmd) {
  std::string text = "unknown variant `" + std::string(cmd) + "`, expected one of ";
  for (std::size_t i = 0; i < kWireNames.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`" + std::string(kWireNames[i]) + "`";
  }
  return text;
}

bool in_strip(const TabModel& m, TabId tab) {
  auto has = [&](const std::vector<TabId>& list) { return std::find(list.begin(), list.end(), tab) != list.end(); };
  return has(m.pinned_ids) || has(m.regular_ids);
}
bool in_regular(const TabModel& m, TabId tab) {
  return std::find(m.regular_ids.begin(), m.regular_ids.end(), tab) != m.regular_ids.end();
}
TabGroup* find_group(TabModel& m, uint32_t id) {
  auto it = std::find_if(m.groups.begin(), m.groups.end(), [&](const TabGroup& g) { return g.id == id; });
  return it == m.groups.end() ? nullptr : &*it;
}
void changed(TabModel& m) {
  m.post_tab_list();
  m.host().schedule_session_save();
}
void adopt(TabModel& m, TabId tab) {
  if (Tab* t = m.tab_entry(tab)) t->user_adopted = true;
}
void adopt_group(TabModel& m, uint32_t group) {
  for (TabId t : m.tabs_in_group(group)) adopt(m, t);
}
bool names_tab(K k) {
  return k != K::New && k != K::CloseAll && k != K::ClosePrivate && k != K::ReopenClosed && k < K::GroupEdit;
}
bool has_web_view(TabModel& m, TabId tab) {
  Tab* t = m.tab_entry(tab);
  return t != nullptr && t->awake_or_new_tab_page();
}
void open_blank(TabModel& m) {
  m.open_tab(TabPlacement::top(), false, std::nullopt, false, NavTransition::None);
}

}  // namespace

base::Result<TabCommand> decode_tab_command(std::string_view text) {
  base::JsonLimits limits;
  limits.refuse_duplicate_keys = true;
  limits.max_bytes = 1 << 20;
  auto parsed = base::parse_json(text, limits);
  if (!parsed) return base::fail(parsed.error());
  if (!parsed->is_object()) return base::fail("not an object");
  const base::json& o = *parsed;
  auto cmd_it = o.find("cmd");
  if (cmd_it == o.end()) return base::fail("missing field `cmd`");
  if (!cmd_it->is_string()) return base::fail("invalid type for `cmd`, expected a string");
  std::string cmd = cmd_it->get<std::string>();
  auto name_it = std::find(kWireNames.begin(), kWireNames.end(), cmd);
  if (name_it == kWireNames.end()) return base::fail(unknown_variant(cmd));
  TabCommand c;
  c.kind = static_cast<K>(name_it - kWireNames.begin());
  Fields f{o};
  base::Status r;
  switch (c.kind) {
    case K::New: r = f.flag("private", c.is_private, false); break;
    case K::CloseAll:
    case K::ClosePrivate:
    case K::ReopenClosed: break;
    case K::Close:
    case K::Activate:
    case K::Duplicate:
    case K::ResetPinned:
    case K::RemovePinned:
    case K::Ungroup: r = f.tab("tab", c.tab); break;
    case K::Move:
      r = f.tab("tab", c.tab);
      if (r) r = f.unsigned_int("index", std::numeric_limits<uint64_t>::max(), c.index);
      if (r) r = f.optional_group("group", c.group_field);
      break;
    case K::Pin:
      r = f.tab("tab", c.tab);
      if (r) r = f.flag("pinned", c.flag, true);
      break;
    case K::Group:
      r = f.tab("tab", c.tab);
      if (r) r = f.optional_group("group", c.group_field);
      break;
    case K::Combine:
      r = f.tab("tab", c.tab);
      if (r) r = f.tab("with", c.with);
      break;
    case K::GroupEdit: {
      r = f.group("group", c.group);
      if (!r) break;
      if (auto it = o.find("name"); it != o.end() && !it->is_null()) {
        if (!it->is_string()) return base::fail("invalid type for `name`, expected a string");
        c.name = it->get<std::string>();
      }
      if (auto it = o.find("color"); it != o.end() && !it->is_null()) {
        if (!it->is_string()) return base::fail("invalid type for `color`, expected a string");
        std::string word = it->get<std::string>();
        GroupColor colour = parse_group_color(word);
        if (colour == GroupColor::Unset) return base::fail("unknown group colour " + word);
        c.color = colour;
      }
      break;
    }
    case K::GroupCollapse:
      r = f.group("group", c.group);
      if (r) r = f.flag("collapsed", c.flag, true);
      break;
    case K::GroupMerge:
      r = f.group("group", c.group);
      if (r) r = f.group("into", c.into);
      break;
    case K::GroupUngroup:
    case K::GroupClose:
    case K::GroupNewTab: r = f.group("group", c.group); break;
  }
  if (!r) return base::fail(r.error());
  return c;
}

void dispatch_tab_command(TabModel& m, std::string_view text, const std::function<void()>& take_over) {
  auto decoded = decode_tab_command(text);
  if (!decoded) {
    std::fprintf(stderr, "ignored tab command: %s\n", decoded.error().to_string().c_str());
    return;
  }
  const TabCommand& c = *decoded;
  // Targets that went away while the chrome was still showing them: dropped without a word.
  if (names_tab(c.kind) && !in_strip(m, c.tab)) return;
  if ((c.kind == K::Move || c.kind == K::Group) && c.group_field.id && !find_group(m, *c.group_field.id)) return;
  if (c.kind == K::Combine && !in_strip(m, c.with)) return;
  if (c.kind >= K::GroupEdit && !find_group(m, c.group)) return;
  if (take_over) take_over();

  if (names_tab(c.kind)) adopt(m, c.tab);
  if (c.kind >= K::GroupEdit) adopt_group(m, c.group);
  if ((c.kind == K::Move || c.kind == K::Group) && c.group_field.id) adopt_group(m, *c.group_field.id);

  switch (c.kind) {
    case K::New: m.new_tab_command(c.is_private); break;
    case K::Close: m.close_tab(c.tab); break;
    case K::CloseAll: close_all_tabs(m); break;
    case K::ClosePrivate: close_private_tabs(m); break;
    case K::Activate: m.activate_tab(c.tab); break;
    case K::Move: move_tab(m, c.tab, c.index, c.group_field); break;
    case K::Pin: m.pin_tab(c.tab, c.flag); break;
    case K::Duplicate: m.duplicate_tab(c.tab); break;
    case K::ReopenClosed: m.reopen_closed(); break;
    case K::ResetPinned: reset_pinned_tab(m, c.tab); break;
    case K::RemovePinned: remove_pinned_tab(m, c.tab); break;
    case K::Group:
      if (c.group_field.id) add_tab_to_group(m, c.tab, *c.group_field.id);
      else group_tab(m, c.tab, strip_www(m, c.tab));
      break;
    case K::Combine: combine_tabs(m, c.tab, c.with, strip_www(m, c.with)); break;
    case K::Ungroup: ungroup_tab(m, c.tab); break;
    case K::GroupEdit: edit_group(m, c.group, c.name, c.color); break;
    case K::GroupCollapse: collapse_group(m, c.group, c.flag); break;
    case K::GroupUngroup: ungroup_group(m, c.group); break;
    case K::GroupClose: close_group(m, c.group); break;
    case K::GroupMerge: merge_groups(m, c.group, c.into); break;
    case K::GroupNewTab: group_new_tab(m, c.group); break;
  }
}

std::string strip_www(const TabModel& m, TabId tab) {
  auto it = m.tabs.find(tab);
  if (it == m.tabs.end()) return "New group";
  auto host = url::normalized_host(it->second->url);
  if (!host || host->empty()) return "New group";
  std::string_view h = *host;
  if (h.starts_with("www.")) h.remove_prefix(4);
  return std::string(h);
}

void close_all_tabs(TabModel& m) {
  for (TabId id : m.ids_active_last()) m.close_tab(id);
  if (!m.active_tab) open_blank(m);
}

void close_private_tabs(TabModel& m) {
  for (TabId id : m.ids_active_last()) {
    if (m.tab_is_private(id)) m.close_tab(id);
  }
}

void move_tab(TabModel& m, TabId tab, uint64_t index, GroupField group) {
  bool pinned = std::find(m.pinned_ids.begin(), m.pinned_ids.end(), tab) != m.pinned_ids.end();
  std::vector<TabId>& list = pinned ? m.pinned_ids : m.regular_ids;
  auto pos = std::find(list.begin(), list.end(), tab);
  if (pos == list.end()) return;
  const std::vector<TabId> order_before = m.ordered_tab_ids();
  const std::vector<TabId> regular_before = m.regular_ids;
  const std::optional<uint32_t> group_before = m.tab_group_of(tab);
  list.erase(pos);
  std::size_t at = static_cast<std::size_t>(std::min<uint64_t>(index, list.size()));
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), tab);
  if (!pinned) {
    if (group.present && !group.id) m.tab_groups.erase(tab);
    if (group.id && find_group(m, *group.id)) m.tab_groups[tab] = *group.id;
    if (auto g = m.tab_group_of(tab); g && m.tabs_in_group(*g).size() > 1) {
      bool before = at > 0 && m.tab_group_of(m.regular_ids[at - 1]) == g;
      bool after = at + 1 < m.regular_ids.size() && m.tab_group_of(m.regular_ids[at + 1]) == g;
      if (!before && !after) {
        m.regular_ids = regular_before;
        if (group_before) m.tab_groups[tab] = *group_before;
        else m.tab_groups.erase(tab);
      }
    }
    m.normalize_groups();
  }
  if (m.ordered_tab_ids() != order_before || m.tab_group_of(tab) != group_before) changed(m);
}

void reset_pinned_tab(TabModel& m, TabId tab) {
  Tab* t = m.tab_entry(tab);
  if (t == nullptr || !t->pin_url) return;
  if (t->webview == nullptr) {
    t->url = *t->pin_url;
    m.activate_tab(tab);
    return;
  }
  m.load_url_in_tab(tab, *t->pin_url, NavTransition::Link);
  m.activate_tab(tab);
}

void remove_pinned_tab(TabModel& m, TabId tab) {
  Tab* t = m.tab_entry(tab);
  if (t == nullptr || !t->pinned) return;
  if (m.active_tab != tab) {
    m.remove_tab(tab, true);
    changed(m);
    return;
  }
  std::optional<TabId> next;
  const std::vector<TabId> strip = m.ordered_tab_ids();
  auto here = std::find(strip.begin(), strip.end(), tab);
  if (t->opener && *t->opener != tab && in_strip(m, *t->opener) && has_web_view(m, *t->opener)) next = t->opener;
  if (!next && here != strip.end()) {
    auto after = std::find_if(here + 1, strip.end(), [&](TabId x) { return has_web_view(m, x); });
    if (after != strip.end()) next = *after;
  }
  if (!next && here != strip.end()) {
    for (auto it = std::make_reverse_iterator(here); it != strip.rend(); ++it) {
      if (has_web_view(m, *it)) {
        next = *it;
        break;
      }
    }
  }
  m.remove_tab(tab, true);
  if (next) {
    m.activate_tab(*next);
  } else if (!m.open_tab(TabPlacement::top(), false, std::nullopt, false, NavTransition::None)) {
    m.post_tab_list();
  }
  m.host().schedule_session_save();
}

void add_tab_to_group(TabModel& m, TabId tab, uint32_t group) {
  if (m.join_group(tab, group)) changed(m);
}

void group_tab(TabModel& m, TabId tab, const std::string& name) {
  // Beside a group of the very name the new one would get (the tab's own, or the group right above or
  // below it), a second group of that name would stand next to the first: the tab joins it instead.
  auto at = std::find(m.regular_ids.begin(), m.regular_ids.end(), tab);
  if (at != m.regular_ids.end()) {
    std::vector<TabId> near{tab};
    if (at != m.regular_ids.begin()) near.push_back(*(at - 1));
    if (at + 1 != m.regular_ids.end()) near.push_back(*(at + 1));
    for (TabId other : near) {
      auto g = m.tab_group_of(other);
      if (!g) continue;
      auto same = std::find_if(m.groups.begin(), m.groups.end(), [&](const TabGroup& x) { return x.id == *g && x.name == name; });
      if (same == m.groups.end()) continue;
      if (m.join_group(tab, *g)) changed(m);
      return;
    }
  }
  if (m.create_group({tab}, name, GroupColor::Unset, false)) changed(m);
}

void combine_tabs(TabModel& m, TabId tab, TabId with, const std::string& name) {
  if (tab == with || !in_regular(m, tab) || !in_regular(m, with)) return;
  if (auto g = m.tab_group_of(with)) {
    if (m.join_group(tab, *g)) changed(m);
    return;
  }
  if (m.groups.size() >= kMaxGroups) return;
  std::erase(m.regular_ids, tab);
  auto pos = std::find(m.regular_ids.begin(), m.regular_ids.end(), with);
  m.regular_ids.insert(pos + 1, tab);
  m.tab_groups.erase(tab);
  m.normalize_groups();
  if (m.create_group({with, tab}, name, GroupColor::Unset, false)) changed(m);
}

void ungroup_tab(TabModel& m, TabId tab) {
  auto g = m.tab_group_of(tab);
  if (!g) return;
  auto at = std::find(m.regular_ids.begin(), m.regular_ids.end(), tab);
  if (at == m.regular_ids.end()) return;
  const auto place = at - m.regular_ids.begin();
  m.regular_ids.erase(at);
  auto last = std::find_if(m.regular_ids.rbegin(), m.regular_ids.rend(), [&](TabId t) { return m.tab_group_of(t) == g; });
  // Out of the group it stands after what is left of it; the group's only tab stays where it was.
  if (last == m.regular_ids.rend()) m.regular_ids.insert(m.regular_ids.begin() + place, tab);
  else m.regular_ids.insert(last.base(), tab);
  m.tab_groups.erase(tab);
  m.normalize_groups();
  changed(m);
}

void edit_group(TabModel& m, uint32_t group, const std::optional<std::string>& name, std::optional<GroupColor> colour) {
  TabGroup* g = find_group(m, group);
  if (g == nullptr) return;
  bool renamed = false;
  if (name) {
    std::string collapsed = text::collapse_whitespace(*name, kMaxGroupNameChars);
    if (collapsed != g->name) {
      g->name = std::move(collapsed);
      renamed = true;
    }
  }
  if (colour && *colour != g->colour) {
    g->colour = *colour;
    changed(m);
    return;
  }
  if (renamed) changed(m);
}

void collapse_group(TabModel& m, uint32_t group, bool collapsed) {
  TabGroup* g = find_group(m, group);
  if (g == nullptr || g->collapsed == collapsed) return;
  g->collapsed = collapsed;
  changed(m);
}

void ungroup_group(TabModel& m, uint32_t group) {
  if (find_group(m, group) == nullptr) return;
  std::erase_if(m.tab_groups, [&](const auto& entry) { return entry.second == group; });
  m.normalize_groups();
  changed(m);
}

void close_group(TabModel& m, uint32_t group) {
  std::vector<TabId> members = m.tabs_in_group(group);
  std::stable_partition(members.begin(), members.end(), [&](TabId t) { return m.active_tab != t; });
  for (TabId t : members) m.close_tab(t);
}

void merge_groups(TabModel& m, uint32_t group, uint32_t into) {
  if (group == into || find_group(m, group) == nullptr || find_group(m, into) == nullptr) return;
  for (TabId t : m.tabs_in_group(group)) m.join_group(t, into);
  changed(m);
}

void group_new_tab(TabModel& m, uint32_t group) {
  std::vector<TabId> members = m.tabs_in_group(group);
  if (members.empty()) return;
  if (TabGroup* g = find_group(m, group); g != nullptr && g->collapsed) {
    g->collapsed = false;
    changed(m);
  }
  TabId last = members.back();
  bool is_private = m.tab_is_private(last);
  if (m.open_tab(TabPlacement::after_tab(last), is_private, std::nullopt, false, NavTransition::None)) {
    m.host().focus_chrome_address();
    m.host().post_to_chrome(base::json{{"type", "focus_address"}});
  }
}

}  // namespace quorvel::tabs
