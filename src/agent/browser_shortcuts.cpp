#include "agent/browser_shortcuts.h"

#include <vector>

#include "chrome/shortcuts.h"

namespace quorvel::agent {
namespace {

// The press tool's modifier names in the shortcut table's spelling.
std::optional<std::string_view> table_modifier(std::string_view name) {
  if (name == "Control") return "Ctrl";
  if (name == "Meta") return "Cmd";
  if (name == "Shift" || name == "Alt") return name;
  return std::nullopt;
}

// A Meta held beside the table's keys still sets the shortcut off (Control+Meta+t opens a tab), and so does a
// Control beside a Meta shortcut; Meta alone in place of Control does not.
bool same_keys(const chrome::ShortcutCombo& table, const chrome::ShortcutCombo& pressed) {
  if (table.key != pressed.key || table.code != pressed.code || table.alt != pressed.alt) return false;
  if (table.meta && !pressed.meta) return false;
  if (table.ctrl != pressed.ctrl && !(table.meta && pressed.ctrl)) return false;
  return !table.shift || *table.shift == pressed.shift.value_or(false);
}

}  // namespace

std::optional<std::string> browser_shortcut_label(std::string_view key) {
  // "Control++" presses "+" with Control, as the press reads it.
  const bool plus_key = key.size() > 1 && key.ends_with("++");
  const std::size_t cut = plus_key ? key.size() - 2 : key.rfind('+');
  std::string_view mods = cut == std::string_view::npos ? std::string_view() : key.substr(0, cut);
  std::string_view last = plus_key ? "+" : cut == std::string_view::npos ? key : key.substr(cut + 1);
  std::string combo;
  for (std::size_t from = 0; !mods.empty() && from <= mods.size();) {
    const std::size_t plus = mods.find('+', from);
    auto name = table_modifier(mods.substr(from, plus == std::string_view::npos ? std::string_view::npos : plus - from));
    if (!name) return std::nullopt;
    combo.append(*name).append("+");
    if (plus == std::string_view::npos) break;
    from = plus + 1;
  }
  combo.append(last);
  auto pressed = chrome::parse_shortcut_combo(combo);
  if (!pressed) return std::nullopt;
  for (const auto& row : chrome::shortcut_table()) {
    for (std::string_view text : row.combos) {
      auto listed = chrome::parse_shortcut_combo(text);
      if (listed && same_keys(*listed, *pressed)) return chrome::shortcut_label(row.action, row.index);
    }
  }
  return std::nullopt;
}

bool opens_context_menu(std::string_view key) {
  if (!key.ends_with("+F10")) return false;
  for (std::size_t from = 0; from < key.size() - 4;) {
    const std::size_t plus = key.find('+', from);
    if (key.substr(from, plus - from) == "Shift") return true;
    from = plus + 1;
  }
  return false;
}

}  // namespace quorvel::agent
