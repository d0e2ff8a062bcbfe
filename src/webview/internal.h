// What the host's own files share: the record behind a WebView handle and the engine objects behind
// Window and DataStore. Included only by src/webview/*.cpp and native.h.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webview/web_view.h"

namespace quorvel::webview {

// Owns one strong GObject reference.
template <typename T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns.
  static GRef adopt(T* p) { GRef r; r.p_ = p; return r; }
  // Adds a reference of its own.
  static GRef share(T* p) { GRef r; r.p_ = p ? static_cast<T*>(g_object_ref(p)) : nullptr; return r; }
  GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GRef(GRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  GRef& operator=(GRef o) noexcept { std::swap(p_, o.p_); return *this; }
  ~GRef() { if (p_) g_object_unref(p_); }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { if (p_) g_object_unref(p_); p_ = nullptr; }

 private:
  T* p_ = nullptr;
};

struct DataStore::Impl {
  GRef<WebKitNetworkSession> session;
  std::string data_dir;  // empty for ephemeral stores and WebKit's default session
  ~Impl();
};

struct Window::Impl {
  GtkWidget* window = nullptr;  // GtkWindow, owned by GTK's toplevel list until destroyed
  GtkWidget* fixed = nullptr;   // the content view
  GtkWidget* hint = nullptr;    // the full-screen notice above it (fullscreen_hint.cpp)
  guint hint_timer = 0;         // the notice's time to go, while it shows
  // A notice that stays until the pointer moves (from where it first was while the notice showed) or a key
  // or click comes; the pointer's first place, once known.
  bool hint_until_moved = false;
  std::optional<std::pair<double, double>> hint_pointer;
  // The site whose page asked for the full screen being entered, empty when the browser entered it.
  std::string page_fullscreen_site;
  std::function<bool(const KeyStroke&)> key_interceptor;
  std::function<bool()> close_handler;
  std::function<void(int, int)> resize_handler;
  std::function<void(bool)> fullscreen_handler;
  std::function<void(bool)> top_edge_handler;
  // Called, soon after, when the active window's keyboard went to no widget (focus_fallback.cpp).
  std::function<void()> focus_lost_handler;
  guint focus_lost_idle = 0;
  bool pointer_at_top_edge = false;
  bool top_revealed = false;
  bool menubar_hidden_for_fullscreen = false;
  ~Impl();
};

// Scripts given before the first commit: present until then, absent for good afterwards.
struct PendingScripts {
  struct Entry {
    std::string world;
    std::string script;
  };
  std::mutex mu;
  std::optional<std::vector<Entry>> list = std::vector<Entry>{};
};

// The per-view state that engine callbacks reach. Callbacks that can outlive the handle (script replies,
// downloads) hold a weak_ptr and find it expired after teardown.
struct ViewState : std::enable_shared_from_this<ViewState> {
  WebKitWebView* view = nullptr;  // borrowed from InnerWebView
  WebKitWebView* opener = nullptr;  // the view whose page asked for this one, when it did
  // Shared by a view and the views its pages opened, which the engine may show in the same web process:
  // held by this view alone, the process serves nothing else.
  std::shared_ptr<const int> process_peers = std::make_shared<const int>(0);
  // The view's web process ends with the view instead of waiting in the engine's process cache.
  bool end_process_on_close = false;
  // The web processes its pages committed in (pid namespace inode, pid there), at most
  // kMaxRecordedProcesses, oldest first: those of pages kept for going back live on beside the one shown.
  std::vector<std::pair<uint64_t, uint32_t>> committed_processes;
  WebViewOptions options;         // the handlers live here
  std::shared_ptr<PendingScripts> pending = std::make_shared<PendingScripts>();
  DataStore store;
  GCancellable* cancellable = nullptr;  // cancelled at teardown; owned here
  bool alive = true;
  // load-failed is followed by a FINISHED for the earlier page; that one is not reported.
  bool suppress_next_finish = false;
  // The address of the load in progress, from its start (or last redirect) until it commits.
  std::string provisional_uri;
  // Request addresses of responses turned into downloads, reported at the response already.
  std::deque<std::string> response_downloads;
  // Addresses the navigation filter refused for a navigation whose frame the engine did not name. The
  // navigation went on, since a sub-frame may load them; the main frame's response to one is refused.
  std::deque<std::string> refused_for_main_frame;
  // The main frame's provisional load goes to such an address: it raises no events.
  bool provisional_refused = false;
  // A load start reported to an owner that has not taken it yet, and the main-frame response decision
  // kept meanwhile (a reference of ours); see `main_response_waits_for_load_start`.
  bool load_start_untaken = false;
  WebKitPolicyDecision* kept_response = nullptr;
  // While the start is untaken: a response that says it has at most this many bytes goes on all the same.
  std::optional<uint64_t> small_response_goes_on;
  // The length the kept response gave, if any.
  std::optional<uint64_t> kept_response_length;
  // The start was taken while the view, on screen, had not been laid out at its frame yet: the main-frame
  // response waits (kept) until it has, so that the page is parsed at its size (a frame callback of ours).
  bool response_awaits_size = false;
  // The address of the last load started through the handle, already allowed by the filter.
  std::string allowed_api_load;
  // See `WebView::set_page_actions_held`.
  bool page_actions_held = false;
  // See `WebView::set_page_network_held`.
  bool page_network_held = false;
  // Extra mouse buttons held down (DOM bits 8 back, 16 forward).
  unsigned extra_buttons_down = 0;
  // When the user last pressed a mouse button or a key (other than Escape) in this view, in GLib's
  // monotonic microseconds; 0 before the first press and once a print request has used it up. Script
  // can't make such a press: it is what lets a page's print request open the dialog.
  gint64 last_user_press_us = 0;
  // Keys pressed in the view since its last Enter or click (view_input.cpp).
  uint64_t keys_since_enter = 0;
  // Event controllers this host added to the view, and capture prompts open for it.
  std::vector<GtkEventController*> controllers;
  std::vector<GtkWidget*> prompts;
  explicit ViewState(DataStore s) : store(std::move(s)) {}
  ~ViewState();
};

// Tells the page's web process to hold (or let go) every request of its documents.
void send_network_hold(WebKitWebView* view, ViewState& state, bool held);
// Ends a kept main-frame response decision: goes on with it, or ignores it (a stopped or superseded load).
void end_kept_response(ViewState& state, bool go_on);
// Whether a response that declares `length` (none: it declared no length) is small enough to go on while
// the start is untaken (`small_response_goes_on`).
bool response_goes_on_small(const ViewState& state, std::optional<uint64_t> length);
// The owner took a held load's start: its response goes on once the view, on screen, has been given the
// size of its frame. A page parsed before the window's next layout is laid out at the view's old size (or
// the window's, if it never had one) and then again.
void let_response_go_on_once_sized(ViewState& state);

struct InnerWebView {
  GRef<WebKitWebView> view;
  GRef<WebKitUserContentManager> content;
  std::shared_ptr<Window::Impl> parent;
  std::shared_ptr<ViewState> state;
  ~InnerWebView();
};

// The request behind a page's window.open. A view can be built for it only while the new-window handler
// runs (the engine takes the new view as the handler's answer); afterwards it names no opener.
class NewWindowRequest {
 public:
  explicit NewWindowRequest(WebKitWebView* opener) : opener_(opener) {}
  // The opening view while the request is open, else nullptr.
  WebKitWebView* opener() const { return opener_; }
  void end() { opener_ = nullptr; }

 private:
  WebKitWebView* opener_;
};

// The state of a WebKitWebView built by this host, or nullptr (after teardown, or a view of others).
ViewState* state_of(WebKitWebView* view);
void set_state_of(WebKitWebView* view, ViewState* state);

// Connects the engine callbacks of a new view (navigation.cpp, ipc.cpp, ui_delegate.cpp, view_input.cpp).
void connect_navigation(ViewState& state);
void connect_ipc(ViewState& state, WebKitUserContentManager* content);
void connect_ui_delegate(ViewState& state);
void connect_view_input(ViewState& state);
// Full screen and top-edge watching of a new window, and its guard on GTK's inspector keys (fullscreen.cpp).
void connect_window_watchers(Window::Impl& impl);
// Makes the engine's forwarded keys harmless to GTK's own bindings (engine_key_bindings.cpp); once per process.
void disarm_engine_key_bindings();
void connect_focus_fallback(Window::Impl& impl);
// The full-screen notice: the overlay that holds the content view and the notice above it, the window's
// watch for the first key or click, and the notice's end (fullscreen_hint.cpp).
GtkWidget* wrap_in_hint_overlay(Window::Impl& impl, GtkWidget* content);
// On a display that shows no see-through pixels, menus over a view are drawn without shadow or round
// corners (popup_edges.cpp). Installed once.
void style_popups_for_display();
void connect_hint_dismissal(Window::Impl& impl);
void hide_fullscreen_hint(Window::Impl& impl);
// Rounded corners, the capture-phase key handler, address changes and close requests (view_extras.cpp).
void connect_view_extras(ViewState& state);
// Redraws the view a few times a second while the engine runs without compositing (see the file).
void keep_redrawn_without_compositing(GtkWidget* view, bool view_not_composited);
bool host_windows_unseen();
// The context menu's policy (context_menu.cpp).
void connect_context_menu(ViewState& state);
// True when the user pressed a button or key in the view within `kUserActivationUs`; uses the press up, so
// one press lets one request through (view_input.cpp).
inline constexpr gint64 kUserActivationUs = 5 * G_USEC_PER_SEC;
bool take_user_activation(ViewState& state);
// Opens the print dialog for an operation of the view (print.cpp): what print_page does with an operation
// of its own, and a page's print request with the engine's.
void open_print_dialog(ViewState& state, GRef<WebKitPrintOperation> op, const PageMargins& margins);
// Watches the store's downloads (downloads.cpp); once per store.
void watch_downloads(WebKitNetworkSession* session);
// Runs the scripts held back until the first commit (web_view.cpp).
void run_pending_scripts(ViewState& state);
// Evaluates a script now, with an optional reply (web_view.cpp).
void evaluate_now(ViewState& state, const std::string& world, const std::string& script, ReplyHandler reply);

// The store a view of these options uses (host.cpp).
base::Result<DataStore> store_for_options(const WebViewOptions& options);
DataStore store_of_session(WebKitNetworkSession* session);
// Unpremultiplied RGBA pixels of a texture (host.cpp).
Image image_of_texture(GdkTexture* texture);
// Makes sure start_host ran (host.cpp).
base::Status ensure_host();
// The context every view of the host belongs to (null before the host starts).
WebKitWebContext* engine_context();

// Asks the web process that shows the view's page now who it is, and records it in `committed_processes`
// (and in the process-wide count of views that used it). Called at every commit.
void record_committed_process(WebKitWebView* view, ViewState& state);
// Forgets the view's recorded processes; with `end`, first ends (SIGKILL, found by their pid namespace)
// every one no other living view has recorded: the engine keeps those of pages kept for going back, and
// then in its process cache, after the view that used them has gone.
void release_committed_processes(ViewState& state, bool end);

}  // namespace quorvel::webview
