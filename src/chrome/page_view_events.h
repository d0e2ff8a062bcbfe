// What the page web views report to the browser. The handlers of every page view call one of these on the
// main thread, from inside the web engine's callbacks (some during `build_page_webview` itself, before the
// tab holds its view); an implementation only queues the report (as a BrowserEvent or a main-thread task)
// and never changes browser state there and then. Reports come in the order things happened: a pop-up's
// `popups_waiting` precedes every report of the pop-up's own view, so when all go into one queue the
// pop-up is a tab before its first load event is handled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chrome/download_names.h"

namespace quorvel::chrome {

// The id of a tab and of its page web view (the tab model's process-wide counter).
using TabId = uint64_t;

// Response headers of one origin: (name, value) pairs in the order asked for.
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

class PageViewEvents {
 public:
  virtual ~PageViewEvents() = default;

  // A page-load event: 0 start or redirect, 1 commit, 2 finish, 3 failure, 5 became a download.
  virtual void page_load(TabId tab, uint8_t code, const std::string& url) = 0;
  // Not a report but a question, asked at a load's start (or redirect) in a view whose response waits
  // for the browser to take that start: whether the browser could hold this load back. Answered from
  // the browser's state as it stands, changing nothing; false lets the response go on at once.
  virtual bool load_may_be_held(TabId /*tab*/, const std::string& /*url*/) { return true; }
  // A page message for the page message decoder, with the address of the document that sent it.
  virtual void page_ipc(TabId tab, const std::string& frame_url, std::string body) = 0;
  // A keyboard shortcut pressed in the page (its script carried the view's key token, or the view's key
  // handler took a reserved key): an action code of the shortcut table and the tab index (select_tab).
  virtual void page_shortcut(TabId tab, uint8_t action, uint8_t index) = 0;
  // A reserved key the view's own key handler took: pressed while the view held the keyboard, so it acts
  // even when the keyboard has moved on (to the address field, for Ctrl+T) before its turn comes.
  virtual void page_key_shortcut(TabId tab, uint8_t action, uint8_t index) { page_shortcut(tab, action, index); }
  // Asked at once, as the key is handled: a reserved key that puts the keyboard in the address field
  // (`clear`: for a new tab) was pressed in the page. The keys after it must reach the field, in order, so
  // the keyboard moves before the next one is handled rather than when the shortcut's turn comes.
  virtual void keyboard_to_address_now(TabId /*tab*/, bool /*clear*/) {}
  // Escape in a full-screen window: leaves full screen and gives true; false when the window is not in full
  // screen, and the page gets the key.
  virtual bool leave_fullscreen() { return false; }
  // The tab's page asked for full screen: whether it may have it (and the window then names its site).
  virtual bool page_may_go_fullscreen(TabId /*tab*/) { return true; }
  // The kept response headers of a main-frame http(s) response, by the ASCII serialisation of its origin
  // (never for a sign-in page); the browser keeps them with the tab's page state.
  virtual void response_headers(TabId tab, std::string origin, HeaderPairs headers) = 0;
  // The document title, white space collapsed and cut to 512 characters.
  virtual void page_title(TabId tab, std::string title) = 0;
  // The main frame's address changed (a load or a change within the document).
  virtual void page_uri(TabId tab, const std::string& url) = 0;
  // The page asked to close its window (window.close in a window opened by script).
  virtual void close_requested(TabId tab) = 0;
  // The user chose "Open Link in New Tab" from the page's context menu.
  virtual void open_link_in_new_tab(TabId, const std::string& /*url*/) {}
  virtual void open_link_in_private_tab(TabId, const std::string& /*url*/) {}
  // Popup views wait in the instance's factory: the browser runs `adopt_pending_popups` for it.
  virtual void popups_waiting(uint64_t instance) = 0;
  // A page opened more pop-ups than allowed: the browser runs `popup_blocked_notice` for the opener.
  virtual void popup_blocked(TabId opener) = 0;
  // A pop-up was refused at the tab limit: the browser runs `too_many_tabs_notice`.
  virtual void too_many_tabs() = 0;
  // A page's download started at its chosen, reserved path; the downloads life cycle records it.
  virtual void download_started(PageDownloadStarted download) = 0;
  // A page's download ended (the path is always absent here: the start was told where it goes); `id` is
  // the one its start carried.
  virtual void download_finished(std::string url, std::optional<std::filesystem::path> path, uint64_t instance,
                                 bool success, webview::DownloadId id) = 0;
};

}  // namespace quorvel::chrome
