#include "chrome/fullscreen_hint.h"

#include "base/strings.h"
#include "chrome/locale.h"
#include "chrome/shortcuts.h"

namespace quorvel::chrome {

std::string fullscreen_hint_text(std::string_view site) {
  std::string key = "F11";
  for (const auto& row : shortcut_table())
    if (row.action == ShortcutAction::Fullscreen && !row.combos.empty()) key = shortcut_display(row.combos.front());
  // Escape leaves full screen too, from the page and from the chrome.
  std::string keys = base::fill_placeholders(tr("Press {0} or {1} to leave full screen."), {key, "Esc"});
  if (site.empty()) return keys;
  return base::fill_placeholders(tr("{0} is now full screen."), {std::string(site)}) + "\n" + keys;
}

}  // namespace quorvel::chrome
