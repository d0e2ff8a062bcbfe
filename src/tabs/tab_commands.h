// The chrome's "tab." and "group." commands: the strict decoding (a field given twice, a missing field or a
// wrong JSON type refuses the command), the checks that their targets still exist, the user's-involvement
// marks, and the handlers. Every handler that changes the strip posts the tab list and schedules the
// session save; one that changes nothing posts nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tabs/tab.h"

namespace quorvel::tabs {

class TabModel;

enum class TabCommandKind : uint8_t {
  New, Close, CloseAll, ClosePrivate, Activate, Move, Pin, Duplicate, ReopenClosed, ResetPinned, RemovePinned,
  Group, Combine, Ungroup, GroupEdit, GroupCollapse, GroupUngroup, GroupClose, GroupMerge, GroupNewTab,
};

// How "group" of "tab.move" and "tab.group" was given: absent, null or a group id.
struct GroupField {
  bool present = false;
  std::optional<uint32_t> id;
};

struct TabCommand {
  TabCommandKind kind = TabCommandKind::New;
  TabId tab = 0;
  TabId with = 0;
  bool is_private = false;
  bool flag = false;  // "pinned" of Pin, "collapsed" of GroupCollapse
  uint64_t index = 0;
  GroupField group_field;
  uint32_t group = 0;  // the group of the group commands
  uint32_t into = 0;
  std::optional<std::string> name;
  std::optional<GroupColor> color;
};

// The command's JSON text. Errors: "unknown group colour <word>", an unknown variant listing the twenty
// wire names, or the reader's words for a duplicate, missing or mistyped field.
base::Result<TabCommand> decode_tab_command(std::string_view text);

// Decodes, checks, marks and runs one command; a command that does not decode costs one line
// "ignored tab command: <error>" on standard error. `take_over` runs once the command has passed its checks,
// before it is carried out (the user taking the instance over from an agent's task).
void dispatch_tab_command(TabModel& model, std::string_view text, const std::function<void()>& take_over = {});

// The name for a group made from the tab: its host without a leading "www.", or "New group".
std::string strip_www(const TabModel& model, TabId tab);

void close_all_tabs(TabModel& model);
void close_private_tabs(TabModel& model);
void move_tab(TabModel& model, TabId tab, uint64_t index, GroupField group);
void reset_pinned_tab(TabModel& model, TabId tab);
void remove_pinned_tab(TabModel& model, TabId tab);
void add_tab_to_group(TabModel& model, TabId tab, uint32_t group);
void group_tab(TabModel& model, TabId tab, const std::string& name);
void combine_tabs(TabModel& model, TabId tab, TabId with, const std::string& name);
void ungroup_tab(TabModel& model, TabId tab);
void edit_group(TabModel& model, uint32_t group, const std::optional<std::string>& name, std::optional<GroupColor> colour);
void collapse_group(TabModel& model, uint32_t group, bool collapsed);
void ungroup_group(TabModel& model, uint32_t group);
void close_group(TabModel& model, uint32_t group);
void merge_groups(TabModel& model, uint32_t group, uint32_t into);
void group_new_tab(TabModel& model, uint32_t group);

}  // namespace quorvel::tabs
