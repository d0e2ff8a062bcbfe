#include "chrome/shortcuts.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"

namespace quorvel::chrome {

namespace {

using A = ShortcutAction;
using base::ordered_json;

struct ActionInfo {
  std::string_view id;
  std::string_view label;  // select_tab's labels are built from the index
  std::string_view group;
};

constexpr std::array<ActionInfo, kShortcutActionCount> kActions = {{
    {"new_tab", "New tab", "tabs"},
    {"focus_address", "Search or enter address", "navigation"},
    {"close_tab", "Close tab", "tabs"},
    {"reopen_closed_tab", "Reopen closed tab", "tabs"},
    {"new_private_tab", "New private tab", "tabs"},
    {"next_tab", "Next tab", "tabs"},
    {"prev_tab", "Previous tab", "tabs"},
    {"select_tab", "", "tabs"},
    {"back", "Back", "navigation"},
    {"forward", "Forward", "navigation"},
    {"reload", "Reload", "navigation"},
    {"find", "Find in page", "page"},
    {"find_next", "Find next", "page"},
    {"find_prev", "Find previous", "page"},
    {"zoom_in", "Zoom in", "page"},
    {"zoom_out", "Zoom out", "page"},
    {"zoom_reset", "Actual size", "page"},
    {"print", "Print", "page"},
    {"copy_url", "Copy selection with source", "page"},
    {"copy_markdown", "Copy as Markdown", "page"},
    {"follow_links", "Follow a link with the keyboard", "page"},
    {"bookmark_page", "Bookmark this page", "page"},
    {"toggle_sidebar", "Show or hide sidebar", "panels"},
    {"history_panel", "History", "panels"},
    {"downloads_panel", "Downloads", "panels"},
    {"bookmarks_panel", "Bookmarks", "panels"},
    {"explain", "Explain the score", "quorvel"},
    {"devtools", "Developer tools", "page"},
    {"responsive_mode", "Responsive mode", "page"},
    {"reader_mode", "Reader mode", "page"},
    {"fullscreen", "Toggle fullscreen", "page"},
    {"recent_tabs", "Recent tabs", "panels"},
    {"shortcuts_sheet", "Keyboard shortcuts", "panels"},
    {"settings_panel", "Settings", "panels"},
    {"chat_panel", "Qwen chat", "quorvel"},
    {"knowledge_panel", "Saved knowledge map", "panels"},
    {"performance_panel", "Performance monitor", "panels"},
    {"integrations_panel", "Assistant connections", "panels"},
    {"continuity_panel", "Send to another device", "panels"},
    {"duplicate_tab", "Duplicate tab", "tabs"},
    {"group_tab", "Group current tab", "tabs"},
    {"ungroup_tab", "Ungroup current tab", "tabs"},
    {"home", "Start page", "navigation"},
    {"rescan", "Recheck current page", "quorvel"},
    {"mute_tab", "Mute or unmute tab", "page"},
    {"clean_page", "Clean up page", "page"},
    {"restore_page", "Restore page cleanup", "page"},
    {"session_pane", "Show or hide coding session", "panels"},
    {"focus_page", "Focus web page", "navigation"},
}};

const ActionInfo& info(A a) { return kActions[static_cast<std::size_t>(a)]; }

// Splits "Mods+Key" into the modifier text and the key; "Ctrl++" has the key "+".
std::pair<std::string_view, std::string_view> split_key(std::string_view text) {
  if (text.ends_with("++")) {
    std::string_view mods = text.substr(0, text.size() - 2);
    return {mods, "+"};
  }
  auto plus = text.rfind('+');
  if (plus == std::string_view::npos) return {{}, text};
  return {text.substr(0, plus), text.substr(plus + 1)};
}

bool is_named_key(std::string_view k) {
  static constexpr std::string_view kNames[] = {"Tab",       "Home",      "PageUp",    "PageDown",
                                                "ArrowUp",   "ArrowDown", "ArrowLeft", "ArrowRight"};
  if (std::ranges::find(kNames, k) != std::end(kNames)) return true;
  if (k.size() >= 2 && k.size() <= 3 && k[0] == 'F') {
    int n = 0;
    for (char c : k.substr(1)) {
      if (c < '0' || c > '9') return false;
      n = n * 10 + (c - '0');
    }
    return k[1] != '0' && n >= 1 && n <= 12;
  }
  return false;
}

// The message effect {"type":...} with an optional "panel" or "mode".
ShortcutEffect message(std::string_view type, ShortcutFocus focus, std::string_view member = {},
                       std::string_view value = {}) {
  ShortcutEffect e;
  e.kind = ShortcutEffect::Kind::Message;
  e.body["type"] = std::string(type);
  if (!member.empty()) e.body[std::string(member)] = std::string(value);
  e.focus = focus;
  return e;
}

ShortcutEffect command(std::string_view cmd) {
  ShortcutEffect e;
  e.kind = ShortcutEffect::Kind::Command;
  e.body["cmd"] = std::string(cmd);
  return e;
}

}  // namespace

std::string_view shortcut_action_id(ShortcutAction action) { return info(action).id; }

const std::vector<ShortcutRow>& shortcut_table() {
  static const std::vector<ShortcutRow> rows = [] {
    std::vector<ShortcutRow> r = {
        {A::NewTab, 0, {"Ctrl+T"}},
        {A::FocusAddress, 0, {"Ctrl+L", "Ctrl+K"}},
        {A::CloseTab, 0, {"Ctrl+W"}},
        {A::ReopenClosedTab, 0, {"Shift+Ctrl+T"}},
        {A::NewPrivateTab, 0, {"Shift+Ctrl+N"}},
        // Ctrl+Alt+arrows switch workspaces on GNOME.
        {A::NextTab, 0, {"Ctrl+Tab", "Ctrl+PageDown"}},
        {A::PrevTab, 0, {"Ctrl+Shift+Tab", "Ctrl+PageUp"}},
    };
    static constexpr std::string_view kDigits[] = {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5",
                                                   "Ctrl+6", "Ctrl+7", "Ctrl+8", "Ctrl+9"};
    for (uint8_t i = 1; i <= 9; ++i) r.push_back({A::SelectTab, i, {kDigits[i - 1]}});
    std::vector<ShortcutRow> rest = {
        {A::Back, 0, {"Alt+ArrowLeft"}},
        {A::Forward, 0, {"Alt+ArrowRight"}},
        {A::Reload, 0, {"Ctrl+R", "F5"}},
        {A::Find, 0, {"Ctrl+F"}},
        {A::FindNext, 0, {"Ctrl+G"}},
        {A::FindPrev, 0, {"Shift+Ctrl+G"}},
        {A::ZoomIn, 0, {"Ctrl+=", "Ctrl++"}},
        {A::ZoomOut, 0, {"Ctrl+-"}},
        {A::ZoomReset, 0, {"Ctrl+0"}},
        {A::Print, 0, {"Ctrl+P"}},
        {A::CopyMarkdown, 0, {"Alt+Ctrl+C"}},
        {A::FollowLinks, 0, {"Shift+Ctrl+F"}},
        {A::CopyUrl, 0, {"Shift+Ctrl+C"}},
        {A::BookmarkPage, 0, {"Ctrl+D"}},
        {A::ToggleSidebar, 0, {"Shift+Ctrl+S"}},
        {A::HistoryPanel, 0, {"Ctrl+H"}},
        {A::DownloadsPanel, 0, {"Ctrl+J"}},
        {A::BookmarksPanel, 0, {"Shift+Ctrl+O"}},
        {A::Explain, 0, {"Shift+Ctrl+E"}},
        {A::Devtools, 0, {"Shift+Ctrl+I", "F12"}},
        {A::ResponsiveMode, 0, {"Shift+Ctrl+M"}},
        {A::ReaderMode, 0, {"Alt+Ctrl+R"}},
        {A::Fullscreen, 0, {"F11"}},
        {A::RecentTabs, 0, {"Shift+Ctrl+A"}},
        {A::SettingsPanel, 0, {"Ctrl+,"}},
        {A::ChatPanel, 0, {"Shift+Ctrl+K"}},
        {A::KnowledgePanel, 0, {"Shift+Ctrl+B"}},
        {A::PerformancePanel, 0, {"Shift+Ctrl+P"}},
        {A::IntegrationsPanel, 0, {"Alt+Ctrl+U"}},
        {A::ContinuityPanel, 0, {"Alt+Ctrl+H"}},
        {A::DuplicateTab, 0, {"Shift+Ctrl+D"}},
        {A::GroupTab, 0, {"Alt+Ctrl+G"}},
        {A::UngroupTab, 0, {"Alt+Ctrl+Y"}},
        {A::Home, 0, {"Shift+Ctrl+H"}},
        {A::Rescan, 0, {"Alt+Ctrl+E"}},
        {A::MuteTab, 0, {"Shift+Ctrl+U"}},
        {A::CleanPage, 0, {"Alt+Ctrl+K"}},
        {A::RestorePage, 0, {"Alt+Shift+Ctrl+K"}},
        {A::SessionPane, 0, {"Shift+Ctrl+Y"}},
        {A::FocusPage, 0, {"Shift+Ctrl+L"}},
        {A::ShortcutsSheet, 0, {"Ctrl+/"}},
    };
    r.insert(r.end(), rest.begin(), rest.end());
    return r;
  }();
  return rows;
}

std::optional<ShortcutCombo> parse_shortcut_combo(std::string_view text) {
  auto [mods, key] = split_key(text);
  if (key.empty()) return std::nullopt;
  ShortcutCombo c;
  bool shift = false;
  if (!mods.empty()) {
    std::size_t from = 0;
    for (;;) {
      std::size_t plus = mods.find('+', from);
      std::string_view m = mods.substr(from, plus == std::string_view::npos ? std::string_view::npos : plus - from);
      bool* flag = m == "Ctrl" ? &c.ctrl : m == "Alt" ? &c.alt : m == "Cmd" ? &c.meta : m == "Shift" ? &shift : nullptr;
      if (flag == nullptr || *flag) return std::nullopt;
      *flag = true;
      if (plus == std::string_view::npos) break;
      from = plus + 1;
    }
  }
  c.shift = shift;
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
    c.key = "";
    c.code = "Digit" + std::string(key);
  } else if (key.size() == 1 && ((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= 'A' && key[0] <= 'Z'))) {
    c.key = std::string(1, base::ascii_lower(key[0]));
    c.code = "Key" + std::string(1, base::ascii_upper(key[0]));
  } else if (key.size() == 1 && key[0] > ' ' && key[0] < 0x7F) {
    c.key = std::string(key);
    if (!shift) c.shift = std::nullopt;
  } else if (is_named_key(key)) {
    c.key = base::ascii_lower(key);
  } else {
    return std::nullopt;
  }
  return c;
}

std::string shortcut_display(std::string_view text) {
  auto [mods, key] = split_key(text);
  auto has = [&](std::string_view m) {
    std::size_t from = 0;
    for (;;) {
      std::size_t plus = mods.find('+', from);
      if (mods.substr(from, plus == std::string_view::npos ? std::string_view::npos : plus - from) == m) return true;
      if (plus == std::string_view::npos) return false;
      from = plus + 1;
    }
  };
  std::string out;
  if (!mods.empty()) {
    for (auto [m, shown] : {std::pair{"Ctrl", "Ctrl"}, {"Alt", "Alt"}, {"Shift", "Shift"}, {"Cmd", "Super"}})
      if (has(m)) out += std::string(shown) + "+";
  }
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
    out += base::ascii_upper(key[0]);
  } else if (key == "ArrowUp" || key == "ArrowDown" || key == "ArrowLeft" || key == "ArrowRight") {
    out += key.substr(5);
  } else if (key == "PageUp") {
    out += "PgUp";
  } else if (key == "PageDown") {
    out += "PgDn";
  } else {
    out += key;
  }
  return out;
}

std::string shortcut_label(ShortcutAction action, uint8_t index) {
  if (action == A::SelectTab) return index == 9 ? "Go to last tab" : fmt::format("Go to tab {}", index);
  return std::string(info(action).label);
}

std::string_view shortcut_group(ShortcutAction action) { return info(action).group; }

ordered_json shortcuts_json() {
  ordered_json out = ordered_json::array();
  const auto& rows = shortcut_table();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ShortcutRow& row = rows[i];
    ordered_json o;
    o["action"] = std::string(shortcut_action_id(row.action));
    if (row.action == A::SelectTab) o["index"] = row.index;
    o["label"] = shortcut_label(row.action, row.index);
    o["keys"] = ordered_json::array();
    for (auto c : row.combos) o["keys"].push_back(shortcut_display(c));
    o["group"] = std::string(shortcut_group(row.action));
    o["reserved"] = i <= 15;
    o["repeat"] = row.action == A::ZoomIn || row.action == A::ZoomOut || row.action == A::ZoomReset;
    o["combos"] = ordered_json::array();
    for (auto c : row.combos) {
      auto parsed = parse_shortcut_combo(c);
      if (!parsed) continue;
      ordered_json p;
      p["key"] = parsed->key;
      p["code"] = parsed->code ? ordered_json(*parsed->code) : ordered_json(nullptr);
      p["ctrl"] = parsed->ctrl;
      p["alt"] = parsed->alt;
      p["meta"] = parsed->meta;
      p["shift"] = parsed->shift ? ordered_json(*parsed->shift) : ordered_json(nullptr);
      o["combos"].push_back(std::move(p));
    }
    out.push_back(std::move(o));
  }
  return out;
}

std::optional<std::pair<ShortcutAction, uint8_t>> shortcut_action_name(std::string_view id, const base::json* index) {
  bool no_index = index == nullptr || index->is_null();
  if (id == "select_tab") {
    if (no_index || !index->is_number_integer()) return std::nullopt;
    // Either integer kind: values built in code are signed, parsed ones unsigned.
    uint64_t n = index->is_number_unsigned() ? index->get<uint64_t>()
                                             : static_cast<uint64_t>(std::max<int64_t>(0, index->get<int64_t>()));
    if (n < 1 || n > 9) return std::nullopt;
    return std::pair{A::SelectTab, static_cast<uint8_t>(n)};
  }
  if (!no_index) return std::nullopt;
  for (std::size_t i = 0; i < kActions.size(); ++i)
    if (kActions[i].id == id) return std::pair{static_cast<A>(i), uint8_t{0}};
  return std::nullopt;
}

std::optional<uint64_t> shortcut_target_tab(ShortcutAction action, uint8_t index, const ShortcutContext& context) {
  const auto& list = context.strip;
  if (!context.active || list.empty()) return std::nullopt;
  auto it = std::ranges::find(list, *context.active);
  std::optional<std::size_t> pos;
  if (it != list.end()) pos = static_cast<std::size_t>(it - list.begin());
  std::optional<uint64_t> target;
  if (action == A::NextTab) {
    target = !pos || *pos + 1 == list.size() ? list.front() : list[*pos + 1];
  } else if (action == A::PrevTab) {
    target = !pos || *pos == 0 ? list.back() : list[*pos - 1];
  } else if (action == A::SelectTab) {
    if (index == 9) {
      target = list.back();
    } else if (index >= 1 && index <= 8 && index <= list.size()) {
      target = list[index - 1];
    }
  }
  if (target && *target == *context.active) return std::nullopt;
  return target;
}

ShortcutEffect shortcut_effect(ShortcutAction action, uint8_t index, ShortcutSource source,
                               std::optional<uint64_t> reporting_tab, const ShortcutContext& context) {
  if (action == A::Devtools && !context.developer_tools) return {};
  if (source == ShortcutSource::Page) {
    if (!context.active || reporting_tab != context.active) return {};
    if (action == A::Explain) return {};
  }
  auto with_active_tab = [&](std::string_view cmd) -> ShortcutEffect {
    if (!context.active) return {};
    ShortcutEffect e = command(cmd);
    e.body["tab"] = *context.active;
    return e;
  };
  switch (action) {
    case A::NewTab: return message("command.open", ShortcutFocus::Address, "mode", "new");
    case A::FocusAddress: return message("command.open", ShortcutFocus::Address, "mode", "current");
    case A::CloseTab:
      if (!context.active) return {};
      return {ShortcutEffect::Kind::CloseActiveTab, {}, ShortcutFocus::None, false};
    case A::ReopenClosedTab: return command("tab.reopen_closed");
    case A::NewPrivateTab: {
      ShortcutEffect e = command("tab.new");
      e.body["private"] = true;
      return e;
    }
    case A::NextTab:
    case A::PrevTab:
    case A::SelectTab: {
      auto target = shortcut_target_tab(action, index, context);
      if (!target) return {};
      ShortcutEffect e = command("tab.activate");
      e.body["tab"] = *target;
      return e;
    }
    case A::Back: return command("back");
    case A::Forward: return command("forward");
    case A::Reload: return command("reload");
    case A::Find: return message("find.open", ShortcutFocus::Chrome);
    case A::FindNext:
    case A::FindPrev: return {ShortcutEffect::Kind::FindStep, {}, ShortcutFocus::None, action == A::FindPrev};
    case A::ZoomIn:
    case A::ZoomOut:
    case A::ZoomReset: {
      ShortcutEffect e = command("zoom.step");
      e.body["op"] = action == A::ZoomIn ? "in" : action == A::ZoomOut ? "out" : "reset";
      return e;
    }
    case A::Print: return command("page.print");
    case A::CopyUrl: return command("page.copy_url");
    case A::CopyMarkdown: return command("page.copy_markdown");
    case A::FollowLinks: return command("page.follow_links");
    case A::BookmarkPage: return {ShortcutEffect::Kind::ToggleBookmark, {}, ShortcutFocus::None, false};
    case A::ToggleSidebar: return message("sidebar.toggle", ShortcutFocus::None);
    case A::HistoryPanel: return message("panel.open", ShortcutFocus::Address, "panel", "history");
    case A::DownloadsPanel: return message("panel.open", ShortcutFocus::Address, "panel", "downloads");
    case A::BookmarksPanel: return message("panel.open", ShortcutFocus::Address, "panel", "bookmarks");
    case A::Explain: return command("explain");
    case A::Devtools: return command("page.devtools");
    case A::ResponsiveMode: return message("responsive.toggle", ShortcutFocus::None);
    case A::ReaderMode: return command("page.reader");
    case A::Fullscreen: return command("page.fullscreen");
    case A::RecentTabs: return message("panel.open", ShortcutFocus::Address, "panel", "recent-tabs");
    case A::ShortcutsSheet: return message("panel.open", ShortcutFocus::Address, "panel", "shortcuts");
    case A::SettingsPanel: return message("panel.open", ShortcutFocus::Address, "panel", "settings");
    case A::ChatPanel: return message("panel.open", ShortcutFocus::Address, "panel", "chat");
    case A::KnowledgePanel: return message("panel.open", ShortcutFocus::Address, "panel", "knowledge");
    case A::PerformancePanel: return message("panel.open", ShortcutFocus::Address, "panel", "performance");
    case A::IntegrationsPanel: return message("panel.open", ShortcutFocus::Address, "panel", "integrations");
    case A::ContinuityPanel: return message("panel.open", ShortcutFocus::Address, "panel", "continuity");
    case A::DuplicateTab: return with_active_tab("tab.duplicate");
    case A::GroupTab: return with_active_tab("tab.group");
    case A::UngroupTab: return with_active_tab("tab.ungroup");
    case A::Home: return command("home");
    case A::Rescan: return command("rescan");
    case A::MuteTab: return command("page.mute");
    case A::CleanPage: return command("page.clean");
    case A::RestorePage: return command("page.restore");
    case A::SessionPane: return message("session.toggle", ShortcutFocus::Address);
    case A::FocusPage: return message("page.focus", ShortcutFocus::None);
  }
  return {};
}

void run_shortcut(ShortcutHost& host, ShortcutAction action, uint8_t index, ShortcutSource source,
                  std::optional<uint64_t> reporting_tab) {
  ShortcutEffect e = shortcut_effect(action, index, source, reporting_tab, host.shortcut_context());
  switch (e.kind) {
    case ShortcutEffect::Kind::None: return;
    case ShortcutEffect::Kind::Command: host.post_chrome_command(base::dump_compact(e.body)); return;
    case ShortcutEffect::Kind::Message: host.post_chrome_message(std::move(e.body), e.focus); return;
    case ShortcutEffect::Kind::CloseActiveTab: host.close_active_tab(); return;
    case ShortcutEffect::Kind::ToggleBookmark: host.toggle_current_bookmark(); return;
    case ShortcutEffect::Kind::FindStep:
      if (!host.repeat_find(e.backwards)) host.post_chrome_message(ordered_json{{"type", "find.open"}}, ShortcutFocus::Chrome);
      return;
  }
}

}  // namespace quorvel::chrome
