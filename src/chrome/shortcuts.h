// The fixed keyboard shortcut table in its Linux form (Ctrl where macOS has Command, and the desktop's own
// keys where the macOS key is a habit of that system or is taken by GNOME), its JSON for the chrome and
// the page key-capture script, and the decision of what a pressed shortcut does.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace quorvel::chrome {

// The action ids, in their fixed order.
enum class ShortcutAction : uint8_t {
  NewTab, FocusAddress, CloseTab, ReopenClosedTab, NewPrivateTab, NextTab, PrevTab, SelectTab, Back, Forward,
  Reload, Find, FindNext, FindPrev, ZoomIn, ZoomOut, ZoomReset, Print, CopyUrl, CopyMarkdown, FollowLinks,
  BookmarkPage, ToggleSidebar, HistoryPanel, DownloadsPanel, BookmarksPanel, Explain, Devtools, ResponsiveMode,
  ReaderMode, Fullscreen, RecentTabs, ShortcutsSheet, SettingsPanel, ChatPanel, KnowledgePanel, PerformancePanel,
  IntegrationsPanel, ContinuityPanel, DuplicateTab, GroupTab, UngroupTab, Home, Rescan, MuteTab, CleanPage,
  RestorePage, SessionPane, FocusPage,
};
inline constexpr std::size_t kShortcutActionCount = 49;

// "new_tab", ...
std::string_view shortcut_action_id(ShortcutAction action);

struct ShortcutRow {
  ShortcutAction action;
  uint8_t index;  // 1 to 9 on select_tab rows, 0 elsewhere
  std::vector<std::string_view> combos;
};
// The 57 rows, in order.
const std::vector<ShortcutRow>& shortcut_table();

// A parsed key combination: modifiers from "Ctrl", "Alt", "Shift" and "Cmd" (meta) and one key.
struct ShortcutCombo {
  std::string key;                  // lower-case letter or name, the character, or "" for a digit
  std::optional<std::string> code;  // "KeyT", "Digit1", or none
  bool ctrl = false, alt = false, meta = false;
  std::optional<bool> shift;        // none: Shift doesn't matter (a symbol key without Shift)
  friend bool operator==(const ShortcutCombo&, const ShortcutCombo&) = default;
};
std::optional<ShortcutCombo> parse_shortcut_combo(std::string_view text);

// The label of a combination as text: modifiers in the order Ctrl, Alt, Shift, Super, then the key (a
// letter upper-cased, arrows as Left/Right/Up/Down, PageUp/PageDown as PgUp/PgDn): "Ctrl+Shift+T".
std::string shortcut_display(std::string_view text);

// The English label and the group of a row.
std::string shortcut_label(ShortcutAction action, uint8_t index);
std::string_view shortcut_group(ShortcutAction action);

// The table as the chrome and the page scripts get it.
base::ordered_json shortcuts_json();

// An action id with its index: select_tab needs an unsigned integer 1 to 9, every other id no index (or
// null). Nothing for anything else.
std::optional<std::pair<ShortcutAction, uint8_t>> shortcut_action_name(std::string_view id,
                                                                      const base::json* index);

enum class ShortcutSource { Chrome, Page };

// What the decision needs of the browser: the strip order (pinned tabs first), the active tab and the
// developer tools setting.
struct ShortcutContext {
  std::vector<uint64_t> strip;
  std::optional<uint64_t> active;
  bool developer_tools = false;
};

// Where the keyboard focus goes before a chrome message.
enum class ShortcutFocus { None, Chrome, Address };

struct ShortcutEffect {
  enum class Kind { None, Command, Message, CloseActiveTab, FindStep, ToggleBookmark };
  Kind kind = Kind::None;
  base::ordered_json body;                  // the command or message
  ShortcutFocus focus = ShortcutFocus::None;  // messages
  bool backwards = false;                   // find steps
};

// The target of next_tab, prev_tab and select_tab; nothing when there is none or it is the active tab.
std::optional<uint64_t> shortcut_target_tab(ShortcutAction action, uint8_t index, const ShortcutContext& context);

// The effect of a shortcut. A page shortcut acts only for the active tab (`reporting_tab`), never explain;
// devtools does nothing while the setting is off.
ShortcutEffect shortcut_effect(ShortcutAction action, uint8_t index, ShortcutSource source,
                               std::optional<uint64_t> reporting_tab, const ShortcutContext& context);

// What run_shortcut needs the browser shell to do.
class ShortcutHost {
 public:
  virtual ~ShortcutHost() = default;
  virtual ShortcutContext shortcut_context() const = 0;
  // Posts a chrome command (JSON text) into the event loop as if the chrome had sent it.
  virtual void post_chrome_command(std::string command) = 0;
  // Gives the focus where asked, then queues the message for the chrome.
  virtual void post_chrome_message(base::ordered_json message, ShortcutFocus focus) = 0;
  virtual void close_active_tab() = 0;
  // Runs the active tab's remembered search again; false when it has none with a query.
  virtual bool repeat_find(bool backwards) = 0;
  virtual void toggle_current_bookmark() = 0;
};

// Carries the effect out. A find step without a remembered search opens the find bar instead.
void run_shortcut(ShortcutHost& host, ShortcutAction action, uint8_t index, ShortcutSource source,
                  std::optional<uint64_t> reporting_tab = std::nullopt);

}  // namespace quorvel::chrome
