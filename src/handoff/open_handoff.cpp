/*
 * Opens a received hand-off as tabs in a local instance, or dismisses it from the inbox. Opening
 * narrows the pages to the user's choice, selects or creates the target instance, and plans for
 * each page whether an open tab is reused or a new one inserted. Limits are checked and the plan
 * is recorded in the continuity state before any tab changes; then tabs and groups are made and
 * the session is written. The inbox entry goes last, so a failure at an earlier step leaves the
 * hand-off there for another attempt.
 */
#include "handoff/open_handoff.h"

#include <map>
#include <set>

#include "base/random.h"
#include "continuity/validate.h"
#include "handoff/json_member.h"
#include "handoff/send.h"
#include "handoff/status.h"
#include "text/utf8.h"

namespace quorvel::handoff {

using base::json;

namespace {

// The expiry second itself is too late: with expires_at 100, now 99 lives and now 100 does not. A
// clock reading of 0 keeps every entry whose expiry is not 0.
bool lives(uint64_t expires_at, uint64_t now) { return now < expires_at || (now == 0 && expires_at != 0); }

// An id that is not in the inbox changes nothing and is no error.
base::Status remove_from_inbox(Continuity& c, const std::string& id) {
  return c.change_state([&](ContinuityState& s) -> base::Status {
    std::erase_if(s.metadata.inbox, [&](const Incoming& in) { return in.id == id; });
    return {};
  });
}

// Pages of the choice in the hand-off's order; selected_tab follows the choice.
void keep_chosen(continuity::Handoff& h, const json& chosen) {
  // No list, or something that is not a list, keeps all pages; an empty list keeps none.
  if (!chosen.is_array()) return;
  std::set<std::string> wanted;
  for (const auto& t : chosen)
    if (t.is_string()) wanted.insert(t.get<std::string>());
  std::erase_if(h.tabs, [&](const continuity::Page& p) { return !wanted.contains(p.tab_id); });
  if (h.tabs.empty()) {
    h.selected_tab.reset();
    return;
  }
  bool kept = std::any_of(h.tabs.begin(), h.tabs.end(),
                          [&](const continuity::Page& p) { return h.selected_tab == p.tab_id; });
  // The selected page was not chosen, so the first kept one takes over: pages a, b, c with a
  // selected and the choice c, b leave b, c with b selected.
  if (!kept) h.selected_tab = h.tabs.front().tab_id;
}

// The user's own instance may have no entry in the table; it is always there, open, under local id 0.
std::optional<InstanceInfo> personal_if_absent(HandoffInstances& in, uint64_t id) {
  if (id != 0) return std::nullopt;
  for (const auto& i : in.instances())
    if (i.id == 0) return std::nullopt;
  return InstanceInfo{0, std::string(kPersonalInstanceName), false, 0};
}

std::optional<InstanceInfo> instance_with_profile(HandoffInstances& in, uint64_t local) {
  // Matches on data_profile, the number that bindings store, and not on the instance's own id,
  // which the instance commands take.
  for (auto& i : in.instances())
    if (i.data_profile == local) return i;
  return personal_if_absent(in, local);
}

// The name of an instance made for a hand-off: the sender instance's own name, unless an instance here is
// called that already (every browser has its "Personal"); then the sending device's name follows it, so
// the two can be told apart in the instance list.
std::string new_instance_name(HandoffInstances& in, const ContinuityState& s, const Incoming& incoming) {
  const std::string& name = incoming.payload.instance_name;
  // The personal name counts as taken even when the instance table has no entry for it.
  bool taken = name == kPersonalInstanceName;
  for (const auto& i : in.instances()) taken = taken || i.name == name;
  if (!taken) return name;
  std::string suffix = " (" + device_label(s, incoming.sender, incoming.platform) + ")";
  // The name is shortened, not the suffix, so the device stays readable. For a device labelled
  // "Desk" the suffix " (Desk)" takes 7 characters and the name gets the limit less 7; a suffix
  // that fills the limit leaves the name no room.
  std::size_t room = kMaxInstanceNameChars > text::char_count(suffix) ? kMaxInstanceNameChars - text::char_count(suffix) : 0;
  return std::string(text::first_chars(name, room)) + suffix;
}

// Selects the bound instance or creates one; answers the target's local instance id and whether it was made.
base::Result<std::pair<uint64_t, bool>> select_target(HandoffInstances& in, const ContinuityState& s,
                                                      const std::string& key, const Incoming& incoming) {
  // A binding whose instance no longer exists falls through to making a new one, and
  // record_handoff_placement later overwrites the stale binding.
  if (auto b = s.metadata.bindings.find(key); b != s.metadata.bindings.end()) {
    if (auto bound = instance_with_profile(in, b->second)) {
      in.instance_command(json{{"cmd", bound->closed ? "instance.reopen" : "instance.select"}, {"id", bound->id}});
      return std::pair{b->second, false};
    }
  }
  if (!in.can_create_instances()) return base::fail(std::string(kNeedsNewerSystem));
  uint64_t before = in.current_instance();
  // Read before the creation, while the next id is still the one the new instance will get.
  uint64_t target = in.next_instance_id();
  std::string name = new_instance_name(in, s, incoming);
  in.instance_command(json{{"cmd", "instance.new"}});
  // The command's outcome is judged by its effect: if the current instance did not change, none
  // was made.
  if (in.current_instance() == before) return base::fail(std::string(kTooManyInstances));
  in.instance_command(json{{"cmd", "instance.rename"}, {"id", in.current_instance()}, {"name", name}});
  return std::pair{target, true};
}

}  // namespace

// Tabs with no address that are neither private nor already tied to a continuity id. The caller
// passes the list taken before inserting, so newly inserted pages cannot be among them.
std::vector<TabId> blank_tab_ids(const std::vector<InstanceTab>& tabs) {
  std::vector<TabId> out;
  for (const auto& t : tabs)
    if (t.url.empty() && !t.is_private && !t.continuity_id) out.push_back(t.id);
  return out;
}

// Stores the binding, its reverse entry in `profiles` and the tab ids in one state change. Reused
// tabs are recorded as well, so a later opening finds them under the same key.
base::Status record_handoff_placement(Continuity& c, const std::string& account_id, const continuity::Handoff& h,
                                      uint64_t local_instance, const std::vector<Placement>& plan) {
  return c.change_state([&](ContinuityState& s) -> base::Status {
    s.metadata.bindings[account_id + ":" + h.instance_id] = local_instance;
    s.metadata.profiles[local_instance] = h.instance_id;
    for (const auto& p : plan) s.metadata.tab_ids[p.tab_key] = p.continuity_id;
    return {};
  });
}

base::Status open_handoff_in_instance(Continuity& c, HandoffInstances* instances, const json& command, bool open) {
  json id_value = member_of(command, "message_id");
  if (!id_value.is_string()) return base::fail(std::string(kChooseHandoff));
  std::string id = id_value.get<std::string>();
  auto loaded = c.ensure_state();
  if (!loaded) return base::fail(loaded.error());
  uint64_t now = c.now();
  const Incoming* incoming = nullptr;
  for (const auto& in : (*loaded)->metadata.inbox)
    if (in.id == id && lives(in.expires_at, now)) {
      incoming = &in;
      break;
    }
  if (incoming == nullptr) return base::fail(std::string(kHandoffGone));
  // Dismissal stops here, so it needs neither a vault nor instances, and the payload is not
  // validated.
  if (!open) return remove_from_inbox(c, id);

  // A copy, because keep_chosen removes pages from it while the inbox entry has to stay whole in
  // case opening fails.
  continuity::Handoff h = incoming->payload;
  keep_chosen(h, member_of(command, "tab_ids"));
  if (auto valid = continuity::validate_payload(h); !valid) return valid;
  if (!(*loaded)->vault) return base::fail(std::string(kDisconnected));
  if (instances == nullptr) return base::fail(std::string(kCouldNotSelect));
  HandoffInstances& in = *instances;
  std::string account = (*loaded)->vault->account_id;
  auto target = select_target(in, **loaded, account + ":" + h.instance_id, *incoming);
  if (!target) return base::fail(target.error());
  auto [local, created] = *target;

  uint64_t current = in.current_instance();
  auto entry = [&]() -> std::optional<InstanceInfo> {
    for (auto& i : in.instances())
      if (i.id == current) return i;
    return personal_if_absent(in, current);
  }();
  // Confirms that the select, reopen or create really took effect before tabs are touched: the
  // current instance has to be open, visible and backed by the target's data, or the pages would
  // land in another instance.
  if (!entry || entry->closed || entry->data_profile != local || in.visible_instance() != current)
    return base::fail(std::string(kCouldNotSelect));

  const ContinuityState& s = **c.ensure_state();
  std::vector<InstanceTab> tabs = in.tabs();
  std::vector<Placement> plan;
  std::size_t new_tabs = 0;
  std::set<std::string> new_groups;
  for (const auto& page : h.tabs) {
    Placement p{false, 0, account + ":" + h.instance_id + ":" + page.tab_id, {}, page};
    auto known = s.metadata.tab_ids.find(p.tab_key);
    // The id given at an earlier opening of this page, or else the sender's own tab id the first
    // time.
    std::string candidate = known != s.metadata.tab_ids.end() ? known->second : page.tab_id;
    const InstanceTab* same_id = nullptr;
    for (const auto& t : tabs) {
      // The same id at the same address is reused. The same id at another address is remembered,
      // and the search goes on in case a later tab matches both.
      if (t.continuity_id != candidate) continue;
      if (t.url == page.url) {
        p.reuse = true;
        p.reused_tab = t.id;
        break;
      }
      same_id = &t;
    }
    if (p.reuse) {
      p.continuity_id = candidate;
    } else {
      // The tab with this id has since moved to another address, so it is left alone and the page
      // gets a new id. If X was opened at one address and now shows another, the page is inserted
      // as Y, and Y replaces X under its key.
      if (same_id != nullptr) {
        auto fresh = base::random_uuid();
        if (!fresh) return base::fail(fresh.error());
        p.continuity_id = *fresh;
      } else {
        p.continuity_id = candidate;
      }
      ++new_tabs;
      if (page.group) new_groups.insert(*page.group);
    }
    plan.push_back(std::move(p));
  }
  // Reused tabs add nothing to either count, and pages sharing a group name count as one new
  // group.
  if (new_tabs + tabs.size() > kMaxInstanceTabs) return base::fail(std::string(kInstanceFull));
  if (new_groups.size() + in.group_count() > kMaxInstanceGroups) return base::fail(std::string(kTooManyGroups));
  // Recorded before the tabs change, so a failure here leaves the tab list as it was.
  if (auto st = record_handoff_placement(c, account, h, local, plan); !st) return st;

  if (created)
    for (TabId blank : blank_tab_ids(tabs)) in.remove_tab(blank);
  std::map<std::string, std::vector<TabId>> groups;
  std::optional<TabId> activate;
  for (const auto& p : plan) {
    TabId tab = p.reused_tab;
    if (!p.reuse) {
      tab = in.insert_tab(p.page, p.continuity_id);
      // Only inserted tabs are grouped; a reused tab keeps the place it has.
      if (p.page.group) groups[*p.page.group].push_back(tab);
    }
    // The first page is the fallback and the selected one replaces it: for a, b, c with b
    // selected, this takes a, then b, and c leaves it at b.
    if (!activate || h.selected_tab == p.page.tab_id) activate = tab;
  }
  for (const auto& [name, ids] : groups) in.create_group(ids, name);
  if (!in.has_session_path()) return base::fail(std::string(kNoSessionPath));
  // The session has to be written before the inbox entry is removed, otherwise a failed write
  // could lose both the new tabs and the hand-off they came from.
  if (auto st = in.write_session_now(); !st) return st;
  in.post_tab_list();
  if (activate) in.activate_tab(*activate);
  return remove_from_inbox(c, id);
}

}  // namespace quorvel::handoff
