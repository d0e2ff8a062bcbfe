// The handlers of a page web view: the guard on page messages (size, rate, the key token of shortcut
// messages), load events, kept response headers, titles, the navigation filter, reserved keys taken
// before the page, and the hand-over of downloads. Each reports through `PageViewEvents` and never
// fails; dropped messages leave no trace.
//
// Main thread only (the web-view host calls them there).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chrome/page_view_events.h"
#include "chrome/rate_limiter.h"
#include "chrome/shortcuts.h"
#include "webview/types.h"
#include "webview/web_view.h"

namespace quorvel::chrome {

inline constexpr std::size_t kMaxPageMessageBytes = 4'000'000;
// Bodies from this size on pass the large-message gate; shorter ones the event loop decodes at once.
inline constexpr std::size_t kLargePageMessageBytes = 65'536;
// Only bodies this short are read as possible shortcut messages.
inline constexpr std::size_t kMaxShortcutMessageBytes = 256;
// The page's own world may post only these short kinds: "shortcut" (the new-tab page's field asking for
// the address field, with what was typed) and "close_self" (the close hook); a page at most this many a
// second, on a budget of its own so it cannot crowd out the browser's scripts.
inline constexpr std::size_t kMaxPageWorldMessageBytes = 16'384;
inline constexpr std::size_t kPageWorldMessagesPerSecond = 10;
inline constexpr std::size_t kMaxPageTitleChars = 512;
inline constexpr std::size_t kKeyTokenBytes = 16;
// The response headers kept for page analysis, in this order (how many origins a tab keeps is the tab's).
inline constexpr std::array<std::string_view, 3> kKeptResponseHeaders = {"x-powered-by", "x-generator",
                                                                         "x-super-powered-by"};

// 16 bytes of system randomness as 32 lower-case hexadecimal digits. A failing random source stops the
// process ("system randomness for the shortcut token").
std::string make_key_token();

// Shared by the message guard and the load handler of one view: large messages pass at most 2 a second,
// and one more after every load start (the armed flag).
struct LargeMessageGate {
  RateLimiter limiter{std::chrono::seconds(1), kLargePageMessagesPerSecond};
  bool armed = true;
};

// The guard between a page's scripts and the browser.
class PageMessageGuard {
 public:
  PageMessageGuard(std::shared_ptr<PageViewEvents> events, TabId tab, std::string key_token,
                   std::shared_ptr<LargeMessageGate> gate);
  // Drops a body above 4,000,000 bytes, any body from a sub-frame (no script of the browser runs there,
  // and every kind speaks for the tab), and from the page's own world anything but the short kinds it may
  // post. Then, beyond 40 a second, drops; a body of at most 256 bytes from the browser's world that is a
  // shortcut message with this view's token (compared in full) and a known action becomes a shortcut;
  // a body of 64 KiB or more must pass the large-message gate; the rest goes on as a page message.
  void handle(webview::IpcRequest request, RateLimiter::Instant now);

 private:
  std::shared_ptr<PageViewEvents> events_;
  TabId tab_;
  std::string token_;
  std::shared_ptr<LargeMessageGate> gate_;
  RateLimiter limiter_{std::chrono::seconds(1), kPageMessagesPerSecond};
  RateLimiter page_world_limiter_{std::chrono::seconds(1), kPageWorldMessagesPerSecond};
};

// Whether the page's own world may post `body`: a short JSON object of a kind it may send.
bool page_world_may_post(std::string_view body);

// The shortcut a short message names, when it is {"kind":"shortcut","token":<token>,"action":...} with
// exactly this token and an action (with its index) the shortcut table knows.
std::optional<std::pair<ShortcutAction, uint8_t>> shortcut_in_message(std::string_view body, std::string_view token);

webview::IpcHandler page_ipc_handler(std::shared_ptr<PageViewEvents> events, TabId tab, std::string key_token,
                                     std::shared_ptr<LargeMessageGate> gate);
// Arms the gate on a start (code 0), then reports every event.
webview::LoadEventHandler page_load_handler(std::shared_ptr<PageViewEvents> events,
                                            std::shared_ptr<LargeMessageGate> gate, TabId tab);
// The reporter of the kept headers: reports for http(s) responses of pages not on the sign-in list, by
// origin.
webview::ResponseHeaderReporter page_headers_reporter(std::shared_ptr<PageViewEvents> events, TabId tab);
// The origin a header report is kept under, or nothing when it is not kept.
std::optional<std::string> header_report_origin(std::string_view url);
webview::TitleHandler page_title_handler(std::shared_ptr<PageViewEvents> events, TabId tab);
// The title as tabs keep it: white space collapsed and trimmed, at most 512 characters.
std::string clean_page_title(std::string_view title);
// False (cancel) for a main-frame navigation to a data: address or to a blob: of an opaque origin
// ("blob:null/...", what a sandboxed frame makes), leading white space and letter case aside: such a
// document has no web address to be judged or shown under.
bool page_navigation_filter(const std::string& address);
// Always Prompt: the user decides.
webview::MediaAnswer ask_media_permission(webview::MediaCaptureKind kind);

// The reserved shortcut (a tab shortcut that pages may never keep) a key press names, if any.
std::optional<std::pair<ShortcutAction, uint8_t>> reserved_shortcut_for_key(const webview::KeyStroke& key);
// The shortcut of the browser's table, reserved or not, a key press names, if any.
std::optional<std::pair<ShortcutAction, uint8_t>> shortcut_for_key(const webview::KeyStroke& key);
// Takes reserved keys before the engine and reports them as shortcuts of the tab.
webview::KeyCaptureHandler page_key_handler(std::shared_ptr<PageViewEvents> events, TabId tab);

// The download handlers of a view: the page download names of the chrome bridge (the start reports the
// chosen path, the finish releases it), both reported to `events`.
PageDownloadHandlers page_download_view_handlers(std::shared_ptr<PageViewEvents> events, TabId tab,
                                                 bool is_private, uint64_t instance);

// ---- Helpers for the tab model's side of these reports ----

// The last (address, title) pair sent to history for each tab, so a title is written once; emptied
// when a new tab would make it hold more than 256.
class TitleHistoryMemory {
 public:
  static constexpr std::size_t kMaxTabs = 256;
  // True when the pair differs from the tab's last one (and remembers it).
  bool should_send(TabId tab, const std::string& url, const std::string& title);
  std::size_t size() const { return pairs_.size(); }

  // A page may retitle itself every millisecond: a page's first titles are written at once (a page that
  // names itself as it loads and once more after is the usual case, and a quit right after loses nothing),
  // and past kTitlesAtOnce within one kTitleWriteGap only the latest one is written, once per gap.
  static constexpr auto kTitleWriteGap = std::chrono::milliseconds(1000);
  static constexpr int kTitlesAtOnce = 2;
  // A change of the tab's title at `url`: true when it is to be written now (nothing of this page was
  // written in the last gap); false when the armed check will write it.
  bool title_changed(TabId tab, const std::string& url);
  // The tab's title at `url` was written: true when the caller is to arm a check, `kTitleWriteGap` from now.
  bool title_written(TabId tab, const std::string& url);
  // The tab's check is due: true when the title changed since it was armed (the caller writes it and arms
  // the check again); false when it did not (nothing is armed any more).
  bool title_due(TabId tab);

 private:
  std::unordered_map<TabId, std::pair<std::string, std::string>> pairs_;
  // Tabs with a check armed: the page's address, whether its title changed since, and how many of its
  // titles were written in this gap.
  struct Armed {
    std::string url;
    bool changed = false;
    int written = 0;
  };
  std::unordered_map<TabId, Armed> armed_;
};

}  // namespace quorvel::chrome
