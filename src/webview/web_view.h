// The one web-view type of the browser: options, the builder that makes every web view as a child of a
// window's content view, and the handle through which the rest of the browser drives it.
//
// Handlers are called on the main thread only, never after the handle is dropped. A reply handler that
// will never be called (a script queued before the first commit, a view dropped before the answer) is
// destroyed at once instead, so whatever waits on it (a promise it holds) is released.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "webview/host.h"
#include "webview/types.h"

namespace quorvel::webview {

// Header names to report for main-frame HTTP responses, and the handler that receives the response
// address and the (name, value) pairs present, in the configured order.
struct ResponseHeaderReporter {
  std::vector<std::string> names;
  std::function<void(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers)>
      handler;
};

// Takes the request by value: a page's message body (a snapshot may be megabytes) moves on without a copy.
using IpcHandler = std::function<void(IpcRequest)>;
using NavigationFilter = std::function<bool(const std::string& address)>;
// One download while it runs: unique within the process, never 0, the same at its start and its finish.
using DownloadId = uint64_t;
// May change the destination; false refuses the download.
using DownloadStartHandler =
    std::function<bool(const std::string& address, std::filesystem::path& destination, DownloadId id)>;
// The path is always absent; the start handler was told where the file goes.
using DownloadFinishHandler = std::function<void(const std::string& address,
                                                 const std::optional<std::filesystem::path>& path, bool success,
                                                 DownloadId id)>;
using NewWindowHandler = std::function<NewWindowDecision(const std::string& address, const NewWindowFeatures&)>;
using TitleHandler = std::function<void(const std::string& title)>;
using LoadEventHandler = std::function<void(LoadEvent, const std::string& address)>;
using MediaPermissionHandler = std::function<MediaAnswer(MediaCaptureKind)>;
// Called for every key pressed while the view has the focus, before the engine sees it; true claims the
// key, so the page never gets it.
using KeyCaptureHandler = std::function<bool(const KeyStroke&)>;
using UriHandler = std::function<void(const std::string& address)>;
using CloseHandler = std::function<void()>;
// The translation of an English text the host shows natively (the capture prompt); placeholders such as
// "{0}" are filled by the host after translating.
using Translator = std::function<std::string(std::string_view english)>;
// The script's value as JSON text ("\"Home\"", "2", "true", "{...}"), or the empty text when it produced no
// value or threw.
using ReplyHandler = std::function<void(const std::string& json)>;
// The value of an async function body as JSON text (empty for undefined), or the error's message.
using AsyncReplyHandler = std::function<void(base::Result<std::string>)>;
// A settled string as it is; no text (nullopt) when the value was not a string.
using AsyncTextHandler = std::function<void(base::Result<std::optional<std::string>>)>;

struct WebViewOptions {
  std::optional<std::string> initial_url;
  std::optional<std::string> initial_html;  // loaded with no base address ("about:blank") without a URL
  std::vector<UserScript> user_scripts;
  // Style sheets of the user level for the top frame of every document: a page can neither remove them nor
  // outweigh their !important rules.
  std::vector<std::string> user_style_sheets;
  std::optional<std::string> custom_user_agent;
  std::optional<ResponseHeaderReporter> response_header_reporter;
  // The main frame's response waits until the owner has taken the load's start (`take_load_start`) or
  // stopped it: the start reaches the owner through its event queue, and the page must not commit and run
  // before the owner could decide to hold it back.
  bool main_response_waits_for_load_start = false;
  // Asked at each main-frame load start and redirect, with its address, where the response waits as above:
  // whether the owner could hold that load back. A load it could not hold goes on without waiting. Unset:
  // every load waits.
  std::function<bool(const std::string& address)> load_may_be_held;
  ViewBounds bounds;
  IpcHandler ipc_message_handler;
  NavigationFilter navigation_filter;
  DownloadStartHandler download_start_handler = [](const std::string&, std::filesystem::path&, DownloadId) {
    return true;
  };
  DownloadFinishHandler download_finish_handler;
  NewWindowHandler new_window_handler;
  TitleHandler title_changed_handler;
  LoadEventHandler load_event_handler;
  MediaPermissionHandler media_permission_handler;
  Translator translator;  // none: English
  bool visible = true;
  std::optional<Rgba> background_color;
  bool devtools = false;
  bool ephemeral = false;
  bool autoplay = true;
  bool activate_app = true;
  // The engine composites the view's layers on the GPU (its default); off, the web process paints the page
  // in software into one buffer, which costs a page of our own less memory and no shader compilation.
  bool hardware_acceleration = true;
  // The page-requested window this view is built for; it then shares the opener's store and process.
  std::shared_ptr<const NewWindowRequest> new_window_request;
  std::optional<DataStore> data_store;
  std::optional<DataStoreId> data_store_id;
  bool allow_subframe_navigation = false;
  // The view is clipped to rounded corners of this radius in points (a CSS border radius with the
  // overflow hidden, so what lies beneath shows at the corners); 0 keeps it square.
  int corner_radius = 0;
  KeyCaptureHandler key_capture_handler;
  // The main frame's address changed (also within a document).
  UriHandler uri_changed_handler;
  // The page asked to close its window (window.close in a window that a script opened).
  CloseHandler close_handler;
  // The page asked for full screen (an element's requestFullscreen): false refuses it, true lets the
  // window enter it. Without a handler the engine's own answer holds.
  std::function<bool()> fullscreen_request_handler;
  ContextMenu context_menu = ContextMenu::Full;
  // When set, the context menu of a link offers "Open Link in New Tab", which calls it with the link's
  // address, in place of the engine's "Open Link in New Window".
  UriHandler open_link_in_new_tab_handler;
  UriHandler open_link_in_private_tab_handler;
};

// A record the caller makes and owns; kept beside the options, with no effect on the view here.
struct WebContext {};

class WebView;

class WebViewBuilder {
 public:
  WebViewBuilder() = default;
  explicit WebViewBuilder(const WebContext& context) : context_(&context) {}
  static WebViewBuilder new_builder() { return WebViewBuilder(); }
  static WebViewBuilder new_with_web_context(const WebContext& context) { return WebViewBuilder(context); }

  WebViewBuilder& set_url(std::string url) { o_.initial_url = std::move(url); return *this; }
  WebViewBuilder& set_html(std::string html) { o_.initial_html = std::move(html); return *this; }
  WebViewBuilder& add_user_script(UserScript script) { o_.user_scripts.push_back(std::move(script)); return *this; }
  WebViewBuilder& add_user_style_sheet(std::string css) { o_.user_style_sheets.push_back(std::move(css)); return *this; }
  WebViewBuilder& set_user_agent(std::string ua) { o_.custom_user_agent = std::move(ua); return *this; }
  WebViewBuilder& set_response_header_reporter(ResponseHeaderReporter r) { o_.response_header_reporter = std::move(r); return *this; }
  WebViewBuilder& set_main_response_waits_for_load_start(bool w) { o_.main_response_waits_for_load_start = w; return *this; }
  WebViewBuilder& set_load_may_be_held(std::function<bool(const std::string&)> check) {
    o_.load_may_be_held = std::move(check);
    return *this;
  }
  WebViewBuilder& set_bounds(ViewBounds b) { o_.bounds = b; return *this; }
  WebViewBuilder& set_ipc_handler(IpcHandler h) { o_.ipc_message_handler = std::move(h); return *this; }
  WebViewBuilder& set_navigation_filter(NavigationFilter f) { o_.navigation_filter = std::move(f); return *this; }
  WebViewBuilder& set_download_start_handler(DownloadStartHandler h) { o_.download_start_handler = std::move(h); return *this; }
  WebViewBuilder& set_download_finish_handler(DownloadFinishHandler h) { o_.download_finish_handler = std::move(h); return *this; }
  WebViewBuilder& set_new_window_handler(NewWindowHandler h) { o_.new_window_handler = std::move(h); return *this; }
  WebViewBuilder& set_title_handler(TitleHandler h) { o_.title_changed_handler = std::move(h); return *this; }
  WebViewBuilder& set_load_event_handler(LoadEventHandler h) { o_.load_event_handler = std::move(h); return *this; }
  WebViewBuilder& set_media_permission_handler(MediaPermissionHandler h) { o_.media_permission_handler = std::move(h); return *this; }
  WebViewBuilder& set_translator(Translator t) { o_.translator = std::move(t); return *this; }
  WebViewBuilder& set_visible(bool v) { o_.visible = v; return *this; }
  WebViewBuilder& set_background_color(Rgba c) { o_.background_color = c; return *this; }
  WebViewBuilder& set_devtools(bool v) { o_.devtools = v; return *this; }
  WebViewBuilder& set_ephemeral(bool v) { o_.ephemeral = v; return *this; }
  WebViewBuilder& set_autoplay(bool v) { o_.autoplay = v; return *this; }
  WebViewBuilder& set_activate_app(bool v) { o_.activate_app = v; return *this; }
  WebViewBuilder& set_hardware_acceleration(bool v) { o_.hardware_acceleration = v; return *this; }
  WebViewBuilder& set_new_window_request(std::shared_ptr<const NewWindowRequest> r) { o_.new_window_request = std::move(r); return *this; }
  WebViewBuilder& set_data_store(DataStore s) { o_.data_store = std::move(s); return *this; }
  WebViewBuilder& set_data_store_id(DataStoreId id) { o_.data_store_id = id; return *this; }
  WebViewBuilder& set_allow_subframe_navigation(bool v) { o_.allow_subframe_navigation = v; return *this; }
  WebViewBuilder& set_corner_radius(int points) { o_.corner_radius = points; return *this; }
  WebViewBuilder& set_key_capture_handler(KeyCaptureHandler h) { o_.key_capture_handler = std::move(h); return *this; }
  WebViewBuilder& set_uri_changed_handler(UriHandler h) { o_.uri_changed_handler = std::move(h); return *this; }
  WebViewBuilder& set_close_handler(CloseHandler h) { o_.close_handler = std::move(h); return *this; }
  WebViewBuilder& set_fullscreen_request_handler(std::function<bool()> h) { o_.fullscreen_request_handler = std::move(h); return *this; }
  WebViewBuilder& set_context_menu(ContextMenu m) { o_.context_menu = m; return *this; }
  WebViewBuilder& set_open_link_in_new_tab_handler(UriHandler h) { o_.open_link_in_new_tab_handler = std::move(h); return *this; }
  WebViewBuilder& set_open_link_in_private_tab_handler(UriHandler h) {
    o_.open_link_in_private_tab_handler = std::move(h);
    return *this;
  }

  const WebViewOptions& options() const { return o_; }
  WebViewOptions& options() { return o_; }
  const WebContext* web_context() const { return context_; }

  // Creates the web view as a child of the window's content view. Main thread only: elsewhere the error
  // is "not on the main thread" and nothing is created.
  base::Result<WebView> build_in_window(Window& window);

 private:
  WebViewOptions o_;
  const WebContext* context_ = nullptr;
};

// The error texts of the host.
base::Error not_main_thread_error();

struct InnerWebView;

// The handle of one web view. Dropping it tears the view down: it leaves its parent and no handler of it
// is called again.
class WebView {
 public:
  WebView(WebView&&) noexcept;
  WebView& operator=(WebView&&) noexcept;
  ~WebView();

  // When this view goes, its web process goes with it rather than waiting in the engine's cache of spare
  // processes, unless a window its page opened (or its opener) may still share that process. The page
  // gets no unload events then: for a page put to rest, which is idle.
  void end_process_on_close();
  // Ends the web process that shows this view's page now (one that no longer answers); the next load
  // starts another.
  void end_web_process();

  // Runs the script in the page's main frame. Before the first navigation commits the script is queued
  // and runs right after that commit; scripts always run in the order given.
  base::Status evaluate_script(std::string script);
  // The same with a reply. A script queued before the first commit runs without its reply: the reply is
  // destroyed at once, never called.
  base::Status evaluate_script_with_reply(std::string script, ReplyHandler reply);
  // The same in a named content world (empty: the page's world); `reply` may be empty.
  base::Status evaluate_script_in_world(std::string world, std::string script, ReplyHandler reply);
  // Runs `body` as the body of an async function in the main frame of the given world (empty: the page's
  // world) and hands over what its promise settles to. Not queued; called once unless the view is dropped
  // first (then destroyed uncalled).
  base::Status call_async_script(std::string body, std::string world, AsyncReplyHandler done);
  // The same for a body that settles to a string, handed over as it is (no JSON round of its own, which
  // matters for the large texts that page scripts return).
  base::Status call_async_script_for_text(std::string body, std::string world, AsyncTextHandler done);

  // Loads an address, with extra request headers.
  base::Status load_url_with_headers(const std::string& url,
                                     const std::vector<std::pair<std::string, std::string>>& headers = {});
  // Shows an HTML text with no base address; its document is "about:blank".
  base::Status load_html(const std::string& html);
  // Shows an HTML text as the content of `content_uri` (no network request), resolving relative addresses
  // against `base_uri` (the content address when empty): for tests of pages at addresses they cannot reach.
  base::Status load_alternate_html(const std::string& html, const std::string& content_uri,
                                   const std::string& base_uri = {});

  base::Status set_bounds(const ViewBounds& bounds);
  // Shows or hides the view; either ends a hold.
  base::Status set_visible(bool visible);
  // Holds the view: the engine keeps running it as a page on screen (no throttled timers, no deferred
  // work, rendering goes on), while nothing of it is drawn and it takes neither pointer nor keyboard.
  // For the user's own page while it waits for a verdict; set_visible ends it.
  base::Status hold();
  // The agent's pointer over the view, drawn by the window outside the page (which cannot see it): on or
  // off, and moved to a point of the page's viewport in CSS pixels (with the viewport size it was measured
  // in), as a pointer or a text caret, with a short ring when `pulse`. A move while it is off does nothing.
  void set_agent_cursor(bool on);
  void move_agent_cursor(double x, double y, double viewport_width, double viewport_height, bool pulse, bool text);
  // Shown: visible and not held.
  bool is_visible() const;
  bool is_held() const;
  // While set, the page may not leave its document or save files by itself: navigations of its own (a
  // link, a script's move, a new window) and downloads are refused; loads the host starts, and history
  // steps and reloads, go on. For a page held behind the gate of its verdict.
  void set_page_actions_held(bool held);
  // While set, every request of the page's documents (fetches, beacons, pictures, frames) is cancelled in
  // its web process before it is sent. For a page blocked after it was shown.
  void set_page_network_held(bool held);
  base::Status focus();
  // Whether the view is the focus widget of its window.
  bool has_focus() const;
  // How many keys were pressed in the view since its last Enter or click: work that answers an Enter
  // later (a typed address opened) tells from it whether the person has typed on meanwhile.
  uint64_t keys_since_enter() const;
  // Whether a person's click at `point` (in the view's own coordinates) would reach the view. Only a view
  // on screen (mapped, its window not minimised) is judged; otherwise `on_screen` is false. `blocked_by`
  // names what holds the input instead: the view made insensitive or untargetable, or a widget laid over it
  // at the point.
  struct InputReach {
    bool on_screen = false;
    bool reached = false;
    std::string blocked_by;
  };
  InputReach input_reach(LogicalPoint point) const;
  // Mapped, in a window that is mapped and not minimised.
  bool on_screen() const;
  // The count of frames the view's window has drawn, and a request that it draw the view again: together
  // they tell a view that draws nothing from a window that is not being drawn at all (a compositor gives no
  // frames to a window it hides).
  uint64_t window_frames() const;
  void ask_for_frame();
  // Takes away what `input_reach` finds: the view takes input again, and siblings laid over it at `point`
  // are hidden (their owner shows them again where they belong).
  void free_input(LogicalPoint point);
  base::Status go_back();
  base::Status go_forward();
  base::Status reload();
  base::Status stop_loading();
  // The owner has seen the latest load start: a main-frame response kept for it goes on, once a view on
  // screen has been laid out at its frame (a response that comes before then waits for that too), unless
  // it is small (let_small_response_go_on).
  void take_load_start();
  // While the start is untaken, or its response waits for the view's size: a main-frame response of this
  // load whose declared length is at most `max_bytes` goes on (one without a length keeps waiting).
  void let_small_response_go_on(uint64_t max_bytes);
  // Asks the web process that shows this view's page who it is (WebKit may give a view another process on
  // a navigation, and runs it in a sandbox with a pid namespace of its own); `done` runs on the main thread
  // with the answer, or nothing when the page could not answer.
  struct WebProcessId {
    uint64_t pid_namespace = 0;  // the inode of its pid namespace
    uint32_t pid = 0;            // its pid there
  };
  void web_process_id(std::move_only_function<void(std::optional<WebProcessId>)> done);
  bool can_go_back() const;
  // Goes to the back-forward list's current entry (after a text loaded in its place, which has none).
  base::Status go_to_current_entry();
  bool can_go_forward() const;
  base::Status open_devtools();
  base::Status close_devtools();
  // Whether the developer tools of this view are open (attached or in a window of their own).
  bool devtools_shown() const;
  base::Status set_devtools_enabled(bool enabled);
  // Removes every kind of website data of this view's store, whatever its age; returns at once, the
  // removal ends later (`done`, optional, is then called).
  base::Status clear_all_browsing_data(std::function<void(base::Status)> done = {});
  base::Status set_background_color(Rgba color);
  base::Status set_custom_user_agent(const std::optional<std::string>& user_agent);
  base::Status set_zoom(double factor);
  // Silences or restores the page's sound.
  base::Status set_muted(bool muted);
  bool is_muted() const;
  double zoom() const;
  // The current address, or the empty text before the first one.
  base::Result<std::string> url() const;
  std::string title() const;
  // Renders the visible part of the page, or with `whole_document` all of it at once.
  base::Status snapshot(std::function<void(base::Result<Image>)> done, bool whole_document = false);
  DataStore data_store() const;

  InnerWebView& inner() const { return *inner_; }

 private:
  friend class WebViewBuilder;
  explicit WebView(std::unique_ptr<InnerWebView> inner);
  std::unique_ptr<InnerWebView> inner_;
};

// Prints the page of a view: opens the print dialog as a dialog of the view's window, with the print
// settings shared by every view (the choices made in the dialog are kept for the next one) and a page
// setup with these margins. Returns at once; the dialog runs on the main loop, and printing itself goes on
// in the background after the user confirms. Does nothing when the view cannot print: it is not in a shown
// window, or a print dialog is already open. Main thread only; the margins must be finite and not negative.
base::Status print_page(WebView& view, const PageMargins& margins);

// For quitting: closes an open print dialog as cancelled, and no print dialog opens from now on. The dialog
// runs a main loop of its own, which would keep the process running past the end of its main loop until
// the user closed it. Main thread only (elsewhere it does nothing).
void end_print_dialogs();

}  // namespace quorvel::webview
