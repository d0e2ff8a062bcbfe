#include "chrome/new_tab_page.h"

#include <string_view>
#include <utility>

#include "base/json.h"
#include "chrome/language.h"
#include "chrome/locale.h"
#include "chrome/shortcuts.h"

namespace quorvel::chrome {

namespace embedded {
extern const std::string_view kNewTabTemplate;
}

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// The label of the first key combination of an action's row: the hint the page shows.
std::string first_keys(ShortcutAction action) {
  for (const auto& row : shortcut_table())
    if (row.action == action) return shortcut_display(row.combos.front());
  return {};
}

}  // namespace

std::string render_new_tab_page_in(bool is_private, const std::string& language) {
  std::string page(embedded::kNewTabTemplate);
  const std::pair<std::string_view, std::string> slots[] = {
      {"{{NEW_TAB_KEYS}}", first_keys(ShortcutAction::NewTab)},
      {"{{FOCUS_KEYS}}", first_keys(ShortcutAction::FocusAddress)},
      {"{{START_TITLE}}",
       is_private ? R"(<span data-i18n="Private browsing">Private browsing</span>)"
                  : R"(Quorvel. <span data-i18n="Less AI slop. Built for your LLM.">Less AI slop. Built for your LLM.</span>)"},
      {"{{PRIVATE_HIDDEN}}", is_private ? "" : "hidden"},
      {"{{PRIVATE_MODE}}", is_private ? "true" : "false"},
  };
  for (const auto& [slot, value] : slots) replace_all(page, slot, value);

  std::string script = "<script>globalThis.QuorvelNativeLocale=true;globalThis.QuorvelInterfaceLanguage=";
  script += base::dump_compact(base::json(language));
  script += ";";
  script += build_locale_data(language);
  script += "\n";
  script += locale_runtime_script();
  script += "\n</script>";
  auto body_end = page.find("</body>");
  if (body_end == std::string::npos) body_end = page.size();
  page.insert(body_end, script);
  return page;
}

std::string render_new_tab_page(bool is_private) {
  return render_new_tab_page_in(is_private, current_interface_language());
}

}  // namespace quorvel::chrome
