/*
 * Turns the raw page script texts into the form a browser instance injects, and hands them to a
 * new view factory. page_init_scripts picks the given texts or the built-in ones, has
 * prepare_page_scripts fill the placeholders and rename the globals, and moves the result into the
 * factory with the options. This happens once per factory; the key token differs between views, so
 * its placeholder is left for build_page_webview to fill.
 */
#include "chrome/page_init_scripts.h"

#include "app/agent_options.h"
#include "base/strings.h"
#include "chrome/script_namespace.h"
#include "chrome/sensitive.h"
#include "chrome/shortcuts.h"

namespace quorvel::chrome {

namespace embedded {
extern const std::string_view kTabScript;
extern const std::string_view kShortcutScript;
extern const std::string_view kCloseHookScript;
extern const std::string_view kScanGlobalsScript;
extern const std::string_view kDialogRecorderScript;
}  // namespace embedded

namespace {

constexpr std::string_view kSendPlaceholder = "/*@SEND@*/";
// The "[]" belongs to the match, so the JSON of the table takes the place of the empty array
// instead of standing in front of it.
constexpr std::string_view kKeymapPlaceholder = "/*@KEYMAP@*/[]";

}  // namespace

PageScriptTexts builtin_page_scripts() {
  PageScriptTexts t;
  // The page scan, the content filter, the search-result labels, the highlight bar and the agent
  // scripts come with the features that own them; until then their places stay empty.
  t.tab = embedded::kTabScript;
  t.shortcuts = embedded::kShortcutScript;
  t.close_hook = embedded::kCloseHookScript;
  t.scan_globals = embedded::kScanGlobalsScript;
  t.dialog_recorder = embedded::kDialogRecorderScript;
  return t;
}

PreparedPageScripts prepare_page_scripts(const PageScriptTexts& texts, bool agent_mode) {
  PreparedPageScripts out;
  // Each script with the documents it goes into, so the two lists cannot drift apart.
  auto add = [&out](std::string_view source, std::vector<std::string> allow_list = {}) {
    out.scripts.push_back(with_script_namespace(source));
    out.allow_lists.push_back(std::move(allow_list));
  };
  add(fill_sensitive_placeholder(texts.page_scan));
  add(fill_sensitive_placeholder(texts.content_filter));
  add(texts.search_labels, texts.search_labels_allow_list);
  add(fill_sensitive_placeholder(texts.tab));
  add(base::replace_all(texts.highlight_bar, kSendPlaceholder, kHighlightSend));
  out.page_world_scripts.push_back(fill_sensitive_placeholder(texts.close_hook));
  out.page_world_scripts.emplace_back(texts.scan_globals);
  if (agent_mode) out.page_world_scripts.emplace_back(texts.dialog_recorder);
  // Renamed only once the list is complete, so the dialog recorder is covered too when agent mode
  // adds it.
  for (auto& s : out.page_world_scripts) s = with_script_namespace(s);
  std::string keys = base::replace_all(texts.shortcuts, kKeymapPlaceholder, shortcuts_json().dump());
  out.shortcut_script = with_script_namespace(fill_sensitive_placeholder(keys));
  // The rule is needed only when there is a filter to set the attribute it matches.
  if (!texts.content_filter.empty()) out.style_sheets.push_back(with_script_namespace(kContentFilterStyleSheet));
  return out;
}

std::shared_ptr<PageViewFactory> page_init_scripts(webview::Window window, PageInitOptions options) {
  bool agent = options.agent_mode.value_or(app::agent_options().agent);
  // PageScriptTexts only views its texts, while the prepared scripts are strings of their own, so
  // the given texts need not outlive this call.
  PreparedPageScripts prepared = prepare_page_scripts(options.texts.value_or(builtin_page_scripts()), agent);
  auto f = std::make_shared<PageViewFactory>(std::move(window));
  f->events = std::move(options.events);
  f->scripts = std::move(prepared.scripts);
  f->script_allow_lists = std::move(prepared.allow_lists);
  f->shortcut_script = std::move(prepared.shortcut_script);
  f->page_world_scripts = std::move(prepared.page_world_scripts);
  f->style_sheets = std::move(prepared.style_sheets);
  f->instance = options.instance;
  f->store_id = options.store_id;
  f->user_agent = std::move(options.user_agent);
  f->focus_allowed = true;
  f->devtools = options.devtools;
  f->next_tab_id = std::move(options.next_tab_id);
  f->page_area = options.page_area;
  f->creator_value = std::move(options.creator_value);
  return f;
}

}  // namespace quorvel::chrome
