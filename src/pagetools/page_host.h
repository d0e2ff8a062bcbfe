// What the page tools need of the browser around them: the active tab and its page web view, the tab
// strip, the window, the clipboard and the chrome. The tab model implements it over its tab table; tests
// use fakes. Every call is made on the main thread. The host outlives the page tools' objects and every
// script run they started (their finishing steps call back into it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/proc_info.h"

namespace quorvel::pagetools {

using TabId = uint64_t;

// The text a script produced for a result (empty when it produced nothing), handed over in a task of the
// event loop with the browser state at hand.
using ScriptResultHandler = std::function<void(std::string result)>;
// Who a web process is (its pid in its own pid namespace), or none when it could not be learnt; handed over
// as a task of the loop.
using ProcessIdHandler = std::function<void(std::optional<platform::NamespacedPid> id)>;

class PageHost {
 public:
  virtual ~PageHost() = default;

  // The active tab of the current instance.
  virtual std::optional<TabId> active_tab() const = 0;
  // The tabs of the current instance, pinned first, in strip order.
  virtual std::vector<TabId> tabs_in_strip_order() const = 0;
  // The active tab of the instance the window shows, when the current instance is that one.
  virtual std::optional<TabId> tab_on_screen() const = 0;
  // A resting tab has no page web view.
  virtual bool has_view(TabId tab) const = 0;
  // The page web view's current address (`WebView::url`); none without a view or when it cannot be read.
  virtual std::optional<std::string> view_url(TabId tab) const = 0;
  // The tab's stored address when it is http or https (`bookmarkable_tab_url`).
  virtual std::optional<std::string> stored_url(TabId tab) const = 0;
  // The tab's title; none when unknown or empty.
  virtual std::optional<std::string> tab_title(TabId tab) const = 0;

  // Evaluates `script` in the tab's page web view; `done` later runs as a task of the loop (never when the
  // view queues the script before its first commit or is dropped first). False without a view.
  virtual bool run_script_for_result(TabId tab, std::string script, ScriptResultHandler done) = 0;
  // Evaluates `script` without a result.
  virtual bool run_script(TabId tab, std::string script) = 0;

  virtual void post_to_chrome(base::json message) = 0;
  // Gives the tab's page web view the keyboard, for tools that read keys in the page.
  virtual void focus_page(TabId) {}

  virtual bool developer_tools_enabled() const = 0;
  // Shows the tab's developer tools, or puts them away when they are shown.
  virtual base::Status toggle_devtools(TabId tab) = 0;
  // The print dialog for the tab's page, margins 0.
  virtual base::Status print(TabId tab) = 0;
  virtual void toggle_fullscreen() = 0;
  // Mutes or unmutes the tab's page web view; the new state.
  virtual base::Result<bool> toggle_muted(TabId tab) = 0;
  // Replaces the clipboard's contents with plain text.
  virtual base::Status write_clipboard(const std::string& text) = 0;

  // Performance: an agent holds the browser; resting one tab (the tab model decides whether it may).
  virtual bool agent_session_active() const = 0;
  virtual void rest_tab(TabId tab) = 0;
  // The web process that shows the tab's page, as the engine's page reports it (nothing without a view),
  // and the one that shows the chrome itself.
  virtual void ask_page_process(TabId, ProcessIdHandler) {}
  virtual void ask_chrome_process(ProcessIdHandler) {}
};

// {"type":"toast","text":...,"level":...} queued for the chrome.
void post_toast(PageHost& host, std::string_view text, std::string_view level);

}  // namespace quorvel::pagetools
