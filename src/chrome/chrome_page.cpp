#include "chrome/chrome_page.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/json.h"
#include "chrome/language.h"
#include "chrome/locale.h"

namespace quorvel::chrome {
namespace embedded {
extern const std::string_view kChromeTemplate;
extern const std::string_view kChromeBaseCss;
extern const std::string_view kChromeCoreJs;
extern const std::string_view kChromeBootJs;
extern const std::string_view kChromeAgentJs;
extern const std::string_view kChromeAgentCss;
extern const std::string_view kChromeReportJs;
extern const std::string_view kChromeReportCss;
extern const std::string_view kChromeReadPaneJs;
extern const std::string_view kChromeTabsJs;
extern const std::string_view kChromeTabsCss;
extern const std::string_view kChromeBrowsingJs;
extern const std::string_view kChromeBrowsingCss;
extern const std::string_view kChromeDockJs;
extern const std::string_view kChromeDockCss;
extern const std::string_view kLocaleJs;
extern const std::string_view kChromeFindbarJs;
extern const std::string_view kChromeFindbarCss;
extern const std::string_view kChromePerfJs;
extern const std::string_view kChromePerfCss;
extern const std::string_view kChromeResponsiveJs;
extern const std::string_view kChromeResponsiveCss;
extern const std::string_view kChromeSettingsJs;
extern const std::string_view kChromeSettingsCss;
extern const std::string_view kChromeSiteJs;
extern const std::string_view kChromeSiteCss;
extern const std::string_view kChromeShortcutsJs;
extern const std::string_view kChromeShortcutsCss;
extern const std::string_view kChromeFullscreenJs;
extern const std::string_view kChromeFullscreenCss;
extern const std::string_view kChromeHistoryJs;
extern const std::string_view kChromeHistoryCss;
extern const std::string_view kChromeCommandJs;
extern const std::string_view kChromeCommandCss;
extern const std::string_view kChromeRecentTabsJs;
extern const std::string_view kChromeBookmarksJs;
extern const std::string_view kChromeBookmarksCss;
extern const std::string_view kChromeFavoritesJs;
extern const std::string_view kChromeFavoritesCss;
extern const std::string_view kChromeDownloadsJs;
extern const std::string_view kChromeDownloadsCss;
extern const std::string_view kChromeImportJs;
extern const std::string_view kChromeImportCss;
extern const std::string_view kChromeBoardJs;
extern const std::string_view kChromeBoardCss;
extern const std::string_view kChromeLocalJs;
extern const std::string_view kChromeClaudeJs;
extern const std::string_view kChromeClaudeCss;
extern const std::string_view kChromeChatJs;
extern const std::string_view kChromeChatCss;
extern const std::string_view kChromeInstancesJs;
extern const std::string_view kChromeInstancesCss;
extern const std::string_view kChromePersonalJs;
extern const std::string_view kChromePersonalCss;
extern const std::string_view kChromePluginsJs;
extern const std::string_view kChromePluginsCss;
extern const std::string_view kChromePrivacyJs;
extern const std::string_view kChromeContinuityJs;
extern const std::string_view kChromeContinuityCss;
extern const std::string_view kChromeCanvasRuntimeJs;
extern const std::string_view kChromeCanvasJs;
extern const std::string_view kChromeCanvasCss;
extern const std::string_view kChromeKnowledgeJs;
extern const std::string_view kChromeKnowledgeCss;
extern const std::string_view kChromeKnowledgeAssistantJs;
extern const std::string_view kChromeHighlightJs;
extern const std::string_view kChromeHighlightCss;
extern const std::string_view kChromeLearningJs;
extern const std::string_view kChromeUpdateJs;
extern const std::string_view kChromeBugReportJs;
extern const std::string_view kChromeIntegrationsJs;
extern const std::string_view kChromeIntegrationsCss;
extern const std::string_view kChromeTerminalJs;
extern const std::string_view kChromeSyncJs;
extern const std::string_view kChromeTerminalCss;
extern const std::string_view kChromeSessionJs;
extern const std::string_view kChromeSessionCss;
extern const std::string_view kVendorXtermJs;
extern const std::string_view kVendorXtermCss;
extern const std::string_view kVendorAddonFitJs;
extern const std::string_view kVendorAddonUnicode11Js;
extern const std::string_view kChromeAccountJs;
extern const std::string_view kChromeAccountCss;
extern const std::string_view kChromeTourJs;
extern const std::string_view kChromeDropdownsCss;
extern const std::string_view kChromePolishCss;
extern const std::string_view kChromeLocaleCss;
}  // namespace embedded

namespace {

const std::array<ChromeBlock, 41>& style_table() {
  static const std::array<ChromeBlock, 41> table = {{
      {"locale.css", embedded::kChromeLocaleCss},       {"plugins.css", embedded::kChromePluginsCss},      {"base.css", embedded::kChromeBaseCss},
      {"report.css", embedded::kChromeReportCss},       {"settings.css", embedded::kChromeSettingsCss},     {"tabs.css", embedded::kChromeTabsCss},
      {"favorites.css", embedded::kChromeFavoritesCss},    {"command.css", embedded::kChromeCommandCss},      {"shortcuts.css", embedded::kChromeShortcutsCss},
      {"history.css", embedded::kChromeHistoryCss},      {"bookmarks.css", embedded::kChromeBookmarksCss},    {"knowledge.css", embedded::kChromeKnowledgeCss},
      {"highlight.css", embedded::kChromeHighlightCss},    {"downloads.css", embedded::kChromeDownloadsCss},    {"findbar.css", embedded::kChromeFindbarCss},
      {"responsive.css", embedded::kChromeResponsiveCss},   {"import.css", embedded::kChromeImportCss},       {"account.css", embedded::kChromeAccountCss},
      {"openai.css", ""},       {"perf.css", embedded::kChromePerfCss},         {"signin.css", ""},
      {"privacy.css", ""},      {"claude.css", embedded::kChromeClaudeCss},       {"agent.css", embedded::kChromeAgentCss},
      {"instances.css", embedded::kChromeInstancesCss}, {"continuity.css", embedded::kChromeContinuityCss},   {"integrations.css", embedded::kChromeIntegrationsCss},
      {"site.css", embedded::kChromeSiteCss},         {"dock.css", embedded::kChromeDockCss},         {"macos.css", ""},
      {"dropdowns.css", embedded::kChromeDropdownsCss},    {"vendor/xterm.css", embedded::kVendorXtermCss}, {"terminal.css", embedded::kChromeTerminalCss}, {"personal.css", embedded::kChromePersonalCss},
      {"session.css", embedded::kChromeSessionCss},      {"chat.css", embedded::kChromeChatCss},         {"browsing.css", embedded::kChromeBrowsingCss},
      {"canvas.css", embedded::kChromeCanvasCss},       {"board.css", embedded::kChromeBoardCss},        {"polish.css", embedded::kChromePolishCss},
      {"fullscreen.css", embedded::kChromeFullscreenCss},
  }};
  return table;
}

const std::array<ChromeBlock, 49>& module_table() {
  static const std::array<ChromeBlock, 49> table = {{
      {"locale-data.js", ""},       {"locale.js", embedded::kLocaleJs},
      {"core.js", embedded::kChromeCoreJs},
      {"report.js", embedded::kChromeReportJs}, {"board.js", embedded::kChromeBoardJs},    {"readpane.js", embedded::kChromeReadPaneJs},
      {"site.js", embedded::kChromeSiteJs},              {"settings.js", embedded::kChromeSettingsJs},       {"bug-report.js", embedded::kChromeBugReportJs},
      {"plugins.js", embedded::kChromePluginsJs},           {"claude.js", embedded::kChromeClaudeJs},         {"privacy.js", embedded::kChromePrivacyJs},
      {"learning.js", embedded::kChromeLearningJs},          {"update.js", embedded::kChromeUpdateJs},         {"tour.js", embedded::kChromeTourJs},
      {"tabs.js", embedded::kChromeTabsJs},              {"recent-tabs.js", embedded::kChromeRecentTabsJs},    {"favorites.js", embedded::kChromeFavoritesJs},
      {"command.js", embedded::kChromeCommandJs},           {"shortcuts.js", embedded::kChromeShortcutsJs},      {"history.js", embedded::kChromeHistoryJs},
      {"bookmarks.js", embedded::kChromeBookmarksJs},         {"knowledge.js", embedded::kChromeKnowledgeJs},      {"knowledge-assistant.js", embedded::kChromeKnowledgeAssistantJs},
      {"highlight.js", embedded::kChromeHighlightJs},         {"downloads.js", embedded::kChromeDownloadsJs},      {"findbar.js", embedded::kChromeFindbarJs},
      {"responsive.js", embedded::kChromeResponsiveJs},        {"import.js", embedded::kChromeImportJs},         {"account.js", embedded::kChromeAccountJs},
      {"openai.js", ""},            {"local.js", embedded::kChromeLocalJs},          {"chat.js", embedded::kChromeChatJs},
      {"perf.js", embedded::kChromePerfJs},              {"signin.js", ""},         {"agent.js", embedded::kChromeAgentJs},
      {"session.js", embedded::kChromeSessionJs},           {"integrations.js", embedded::kChromeIntegrationsJs},   {"instances.js", embedded::kChromeInstancesJs},
      {"continuity.js", embedded::kChromeContinuityJs},        {"dock.js", embedded::kChromeDockJs},
      {"personal.js", embedded::kChromePersonalJs},       {"canvas-runtime.js", embedded::kChromeCanvasRuntimeJs},
      {"canvas.js", embedded::kChromeCanvasJs},            {"terminal.js", embedded::kChromeTerminalJs},       {"sync.js", embedded::kChromeSyncJs},
      {"browsing.js", embedded::kChromeBrowsingJs},          {"fullscreen.js", embedded::kChromeFullscreenJs},
      {"boot.js", embedded::kChromeBootJs},
  }};
  return table;
}

// Unicode white space at the end of `text`, as a byte count to keep.
std::size_t trimmed_end(std::string_view text) {
  int32_t end = static_cast<int32_t>(text.size());
  while (end > 0) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(text.data(), 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return static_cast<std::size_t>(end);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

}  // namespace

std::span<const ChromeBlock> chrome_style_sheets() { return style_table(); }
std::string chrome_terminal_script() {
  static const std::array<ChromeBlock, 3> table = {{
      {"vendor/xterm.js", embedded::kVendorXtermJs},
      {"vendor/addon-fit.js", embedded::kVendorAddonFitJs},
      {"vendor/addon-unicode11.js", embedded::kVendorAddonUnicode11Js},
  }};
  return join_chrome_blocks(table);
}
std::span<const ChromeBlock> chrome_script_modules() { return module_table(); }
std::string_view chrome_template() { return embedded::kChromeTemplate; }

std::string join_chrome_blocks(std::span<const ChromeBlock> table) {
  std::string out;
  bool first = true;
  for (const auto& block : table) {
    std::size_t end = trimmed_end(block.text);
    if (end == 0) continue;
    if (!first) out += '\n';
    out.append(block.text.substr(0, end));
    first = false;
  }
  return out;
}

std::string assemble_chrome_page_from(std::string_view tmpl, std::string_view locale_data) {
  std::vector<ChromeBlock> modules(module_table().begin(), module_table().end());
  for (auto& m : modules)
    if (m.name == "locale-data.js") m.text = locale_data;
  std::size_t css_at = tmpl.find(kCssMarker), js_at = tmpl.find(kJsMarker);
  if (css_at == std::string_view::npos || js_at == std::string_view::npos) return std::string(tmpl);
  std::string css = join_chrome_blocks(style_table());
  std::string js = join_chrome_blocks(modules);
  bool css_first = css_at < js_at;
  std::size_t first_at = css_first ? css_at : js_at, second_at = css_first ? js_at : css_at;
  std::string_view first_marker = css_first ? kCssMarker : kJsMarker;
  std::string_view second_marker = css_first ? kJsMarker : kCssMarker;
  std::string out;
  out.reserve(tmpl.size() + css.size() + js.size());
  out.append(tmpl.substr(0, first_at));
  out.append(css_first ? css : js);
  out.append(tmpl.substr(first_at + first_marker.size(), second_at - first_at - first_marker.size()));
  out.append(css_first ? js : css);
  out.append(tmpl.substr(second_at + second_marker.size()));
  return out;
}

std::string assemble_chrome_page(std::string_view locale_data) {
  return assemble_chrome_page_from(chrome_template(), locale_data);
}

std::string render_chrome_html(bool sidebar, std::string_view language) {
  std::string resolved = language == "system" ? current_interface_language()
                                              : match_supported_language(std::optional<std::string_view>(language));
  if (!is_supported_language(resolved)) {
    std::fputs("resolved interface language\n", stderr);
    std::abort();
  }
  std::string page = assemble_chrome_page(build_locale_data(resolved));
  if (sidebar) {
    if (auto at = page.find("<html lang=\"en\">"); at != std::string::npos)
      page.replace(at, 16, "<html lang=\"en\" data-role=\"sidebar\">");
    replace_all(page, "(max-width: 760px)", "(max-width: 0px)");
    replace_all(page, "(min-width: 761px)", "(min-width: 0px)");
  }
  std::string preference = language == "system" || is_supported_language(language) ? std::string(language) : "system";
  std::string head = "<script>globalThis.QuorvelNativeLocale=true;globalThis.QuorvelInterfaceLanguage=" +
                     base::dump_compact(base::json(preference)) + ";globalThis.QuorvelSystemLanguage=" +
                     base::dump_compact(base::json(current_interface_language())) + ";</script>";
  if (auto at = page.find("<head>"); at != std::string::npos) page.insert(at + 6, head);
  return page;
}

}  // namespace quorvel::chrome
