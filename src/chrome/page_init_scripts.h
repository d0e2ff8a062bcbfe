// The scripts every page view starts each document with, prepared once per browser instance, and the
// instance's page view factory that holds them.
//
// Injection order: page scan, in-page content filter, search-result labels, the tab script, the highlight
// bar, and last the shortcut script with the view's own key token (the agent's cursor is drawn by the
// window over the view, never in the page). These run in the browser's own script world (webview::kPageWorld), out of the page's reach, and
// are the only scripts whose reports the browser takes. A few must act in the page's own world: the close
// hook (the page's window.close), the page-globals probe of the scan and, in agent mode, the dialog
// recorder (the page's alert, confirm and prompt). Each is a main-frame user script run at document
// start (the search-result labels only at the addresses of results pages); the sign-in host list fills
// "/*@SENSITIVE@*/[]" in the page scan, the content filter, the tab script and the close hook, and every
// "__quorvel" prefix of a global takes this run's script namespace.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chrome/page_view_events.h"
#include "chrome/page_view_factory.h"
#include "webview/host.h"

namespace quorvel::chrome {

// The texts of the page scripts, in injection order; an empty one is skipped when views are built.
struct PageScriptTexts {
  std::string_view page_scan;
  std::string_view content_filter;
  std::string_view search_labels;
  std::string_view tab;
  std::string_view highlight_bar;  // its "/*@SEND@*/" is filled here
  std::string_view dialog_recorder;  // agent mode only; the page's world
  std::string_view shortcuts;
  std::string_view close_hook;       // the page's world
  std::string_view scan_globals;     // the page's world
  // The documents the search-result labels are injected into (webview::UserScript::allow_list): every
  // results page it acts on; empty: every document.
  std::vector<std::string> search_labels_allow_list;
};
// The texts compiled into this build.
PageScriptTexts builtin_page_scripts();

// The scripts of a factory, filled and renamed: the page scripts of the browser's world in order (empty
// texts kept in their places), the shortcut script with "/*@KEYTOKEN@*/null" still in it, and the scripts
// of the page's own world.
struct PreparedPageScripts {
  std::vector<std::string> scripts;
  // For each of `scripts`, the documents it is injected into (webview::UserScript::allow_list); empty:
  // every document.
  std::vector<std::vector<std::string>> allow_lists;
  std::string shortcut_script;
  std::vector<std::string> page_world_scripts;
  // User-level style sheets, their "__quorvel" names in this run's namespace.
  std::vector<std::string> style_sheets;
};
PreparedPageScripts prepare_page_scripts(const PageScriptTexts& texts, bool agent_mode);

// What the content filter hides stays hidden through this rule of the user level: the filter marks the
// element with the attribute, and neither the page's inline style nor its own !important rules outweigh it.
inline constexpr std::string_view kContentFilterStyleSheet = "[data-__quorvel-hidden]{display:none!important}";

// The statement that stands for "/*@SEND@*/" in the highlight bar: it posts the record the script built,
// which the script keeps in a variable named `record` ({kind: "highlight", url, text, action}).
inline constexpr std::string_view kHighlightSend =
    "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(record));";

struct PageInitOptions {
  std::shared_ptr<PageViewEvents> events;
  uint64_t instance = 0;
  std::optional<webview::DataStoreId> store_id;
  std::optional<std::string> user_agent;
  bool devtools = false;
  // None: the process's agent options decide.
  std::optional<bool> agent_mode;
  std::function<TabId()> next_tab_id;
  webview::ViewBounds page_area;
  std::any creator_value;
  // None: the texts compiled in.
  std::optional<PageScriptTexts> texts;
};

// The new factory of an instance whose main window is `window`.
std::shared_ptr<PageViewFactory> page_init_scripts(webview::Window window, PageInitOptions options);

}  // namespace quorvel::chrome
