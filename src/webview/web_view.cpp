// Building a web view, the operations on its handle, and its teardown.
#include "webview/web_view.h"

#include <libsoup/soup.h>

#include <cstdio>

#include "webview/agent_cursor.h"
#include "webview/frame_box.h"
#include "webview/extension/protocol.h"
#include "webview/internal.h"
#include "webview/logic.h"

namespace quorvel::webview {
namespace {

// This quark keys the mark that build_in_window puts on each view it builds. The static makes the
// lookup happen once; afterwards the same number is returned.
GQuark built_quark() {
  static GQuark q = g_quark_from_static_string("quorvel-built");
  return q;
}

// Channels go from 0..255 to GDK's 0..1, alpha included: 255 becomes 1.0, 128 about 0.502, 0 stays
// 0.
GdkRGBA to_gdk(Rgba c) {
  return GdkRGBA{static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f,
                 static_cast<float>(c.b) / 255.0f, static_cast<float>(c.a) / 255.0f};
}

void on_title(GObject* object, GParamSpec*, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (!state->alive || !state->options.title_changed_handler) return;
  // The title handler belongs to the embedder and may drop the view. This reference keeps the
  // state, and with it the handler being run, in existence until the call returns.
  auto keep = state->shared_from_this();
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
  state->options.title_changed_handler(title ? title : "");
}

// Travels through WebKit as the callback's raw data pointer: evaluate_now allocates it and
// on_evaluated takes it back into a unique_ptr. The weak pointer keeps a script in flight from
// prolonging the life of a closed view's state.
struct EvalCall {
  std::weak_ptr<ViewState> state;
  ReplyHandler reply;
};

// Hands the script's value to the reply as JSON text, so the string a arrives with its quotes and
// null arrives as the word null. An undefined value and a failed script both arrive as empty text;
// a caller that must tell them apart needs call_async_script.
void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<EvalCall> call(static_cast<EvalCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::string text;
  if (value && !jsc_value_is_undefined(value)) {
    if (char* json = jsc_value_to_json(value, 0)) {
      text = json;
      g_free(json);
    }
  }
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  // Value and error are released before this check, so the early return leaks neither. Closing the
  // view clears `alive` before it cancels, so a cancelled script does not reach the reply.
  auto state = call->state.lock();
  if (!state || !state->alive || !call->reply) return;  // the reply is destroyed with `call`
  call->reply(text);
}

// Shared by both kinds of asynchronous call, each of which fills just one handler. on_async_called
// picks the form of the result by whether `text_done` is set.
struct AsyncCall {
  std::weak_ptr<ViewState> state;
  AsyncReplyHandler done;
  AsyncTextHandler text_done;
};

// Nothing is converted: a page value of 5 or null gives nullopt, while an empty JavaScript string
// gives an empty std::string. That lets a caller tell "no text" from "text of length zero".
std::optional<std::string> string_of(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return std::nullopt;
  char* text = jsc_value_to_string(value);
  if (!text) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

// Finishes both call_async_script and call_async_script_for_text. Unlike on_evaluated, it passes a
// failure on with its message, so a thrown exception or rejected promise is distinct from an
// undefined result. A call made without a handler takes the second path and ends quietly at its
// check of `done`.
void on_async_called(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (call->text_done) {
    base::Result<std::optional<std::string>> settled;
    if (error) {
      settled = base::fail(error->message ? error->message : "the script failed");
      g_error_free(error);
    } else {
      settled = string_of(value);
    }
    if (value) g_object_unref(value);
    auto state = call->state.lock();
    if (!state || !state->alive) return;
    call->text_done(std::move(settled));
    return;
  }
  base::Result<std::string> outcome;
  if (error) {
    outcome = base::fail(error->message ? error->message : "the script failed");
    g_error_free(error);
  } else {
    // An undefined result is a success with empty text; other results are written as JSON, so an
    // object {a:1} arrives as its JSON source.
    std::string text;
    if (value && !jsc_value_is_undefined(value)) {
      if (char* json = jsc_value_to_json(value, 0)) {
        text = json;
        g_free(json);
      }
    }
    outcome = text;
  }
  if (value) g_object_unref(value);
  auto state = call->state.lock();
  if (!state || !state->alive || !call->done) return;
  call->done(std::move(outcome));
}

// Owned like EvalCall: allocated by snapshot, retaken by on_snapshot, with only a weak hold on the
// view's state.
struct SnapshotCall {
  std::weak_ptr<ViewState> state;
  std::function<void(base::Result<Image>)> done;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
  GError* error = nullptr;
  GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // The texture is turned into an Image before the liveness check, and both the texture and the
  // error are released on every path.
  base::Result<Image> outcome;
  if (texture) {
    outcome = image_of_texture(texture);
    g_object_unref(texture);
  } else {
    outcome = base::fail(base::Error("the page snapshot failed", {error ? error->message : "no image"}));
  }
  if (error) g_error_free(error);
  auto state = call->state.lock();
  if (!state || !state->alive || !call->done) return;
  call->done(std::move(outcome));
}

// Headers are appended, not replaced, so a name given twice is sent twice. WebKit gives no header
// list for a request that is not HTTP, and the headers are then skipped while the load still goes
// ahead.
void start_load(ViewState& state, const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURIRequest* request = webkit_uri_request_new(url.c_str());
  if (!headers.empty()) {
    SoupMessageHeaders* h = webkit_uri_request_get_http_headers(request);
    for (const auto& [name, value] : headers) {
      if (h) soup_message_headers_append(h, name.c_str(), value.c_str());
    }
  }
  webkit_web_view_load_request(state.view, request);
  g_object_unref(request);
}

// A held view takes no pointer or keyboard and is drawn at the least opacity GTK still draws (one step of
// 255), which no eye tells from nothing: at opacity 0 GTK leaves the view out of the window's drawing, and
// the engine then holds back the page's load event until the view is shown again (0.9 s on a 700 KB page).
// A shown or hidden view is drawn as usual.
constexpr double kHeldOpacity = 1.0 / 255.0;

// Switches the whole look at once, so undoing a hold restores opacity, pointer and focus together.
// A held view that has the keyboard also gives it up; otherwise keys would keep reaching a page
// nobody can see.
void set_held_look(GtkWidget* w, bool held) {
  gtk_widget_set_opacity(w, held ? kHeldOpacity : 1.0);
  gtk_widget_set_can_target(w, !held);
  gtk_widget_set_focusable(w, !held);
  if (held && gtk_widget_has_focus(w)) {
    if (GtkRoot* root = gtk_widget_get_root(w)) gtk_root_set_focus(root, nullptr);
  }
}

}  // namespace

// A response still being kept is ended here, since nobody is left to decide on it. The state can
// outlast its view for a moment when a callback holds a shared reference, so this may run later
// than ~InnerWebView.
ViewState::~ViewState() {
  if (kept_response) end_kept_response(*this, false);
  if (cancellable) g_object_unref(cancellable);
}

// Starts a script without looking at the pending queue; callers decide that first and hold the
// queue's lock. An empty world name selects the page's own script world. Without a reply no
// callback is registered, and the outcome, including an exception, goes unreported.
void evaluate_now(ViewState& state, const std::string& world, const std::string& script, ReplyHandler reply) {
  const char* world_name = world.empty() ? nullptr : world.c_str();
  if (!reply) {
    webkit_web_view_evaluate_javascript(state.view, script.data(), static_cast<gssize>(script.size()), world_name,
                                        nullptr, state.cancellable, nullptr, nullptr);
    return;
  }
  auto* call = new EvalCall{state.weak_from_this(), std::move(reply)};
  webkit_web_view_evaluate_javascript(state.view, script.data(), static_cast<gssize>(script.size()), world_name,
                                      nullptr, state.cancellable, on_evaluated, call);
}

// Opens the gate for scripts. While `pending->list` holds a value, evaluate_script_in_world
// queues; once it is empty, scripts run directly. A second call finds no list and returns.
void run_pending_scripts(ViewState& state) {
  std::vector<PendingScripts::Entry> scripts;
  {
    std::lock_guard lock(state.pending->mu);
    if (!state.pending->list) return;
    scripts = std::move(*state.pending->list);
    // Moving out of the optional's vector leaves the optional itself engaged, so without this
    // reset later scripts would go on being queued and never run. The lock is held through the
    // loop below so that no newer script can overtake the queued ones.
    state.pending->list.reset();
    // Evaluation only starts here; WebKit runs the scripts in the order they were handed over.
    for (const auto& entry : scripts) evaluate_now(state, entry.world, entry.script, {});
  }
}

// Builds in a fixed order: engine widget, shared state, signal handlers, injected scripts and
// styles, placement, and only then the first load, so that load already meets all of them. The
// failing checks come before the options are moved out, so a failed build leaves the builder as it
// was.
base::Result<WebView> WebViewBuilder::build_in_window(Window& window) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  if (auto st = ensure_host(); !st) return base::fail(st.error());
  auto parent = window.impl();
  if (!parent || !parent->fixed) return base::fail("the window has no content view");
  auto store = store_for_options(o_);
  if (!store) return base::fail(store.error());

  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-developer-extras", o_.devtools ? TRUE : FALSE, "media-playback-requires-user-gesture",
               o_.autoplay ? FALSE : TRUE, "enable-fullscreen", TRUE, "enable-tabs-to-links", TRUE,
               "enable-back-forward-navigation-gestures", FALSE, "enable-media-stream", TRUE, nullptr);
  if (o_.custom_user_agent) webkit_settings_set_user_agent(settings, o_.custom_user_agent->c_str());
  if (!o_.hardware_acceleration)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  WebKitWebView* opener = o_.new_window_request ? o_.new_window_request->opener() : nullptr;
  GtkWidget* widget;
  // A view opened by a page must be related to its opener, which makes WebKit run both in the same
  // web process and take the context and network session from the opener. That is why only the
  // other branch passes them.
  if (opener) {
    widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
                                     content.get(), "settings", settings, nullptr));
  } else {
    widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", engine_context(), "network-session",
                                     store->impl()->session.get(), "user-content-manager", content.get(), "settings",
                                     settings, nullptr));
  }
  g_object_unref(settings);
  // A new widget carries a floating reference. Sinking it gives one real reference, which the
  // adopt below takes over, so the view outlives its removal from the window's box.
  g_object_ref_sink(widget);
  auto inner = std::make_unique<InnerWebView>();
  inner->view = GRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(widget));
  inner->content = content;
  inner->parent = parent;
  inner->state = std::make_shared<ViewState>(*store);
  ViewState& state = *inner->state;
  state.view = inner->view.get();
  state.opener = opener;
  // Related views share one counter object. Its use count tells ~InnerWebView whether another view
  // still depends on the web process.
  if (ViewState* opener_state = state_of(opener)) state.process_peers = opener_state->process_peers;
  // From here the options live in the state, because the handlers read them for as long as the
  // view exists. The builder is reset to defaults, so building with it again would not repeat this
  // view.
  state.options = std::move(o_);
  o_ = WebViewOptions();
  state.cancellable = g_cancellable_new();
  WebViewOptions& o = state.options;
  // Stores a plain pointer without ownership; ~InnerWebView clears it before the state goes. The
  // mark below is left in place at teardown.
  set_state_of(state.view, &state);
  g_object_set_qdata(G_OBJECT(state.view), built_quark(), GINT_TO_POINTER(1));

  // The scale comes from the parent's box because the new widget is not in the window yet.
  // set_bounds can later ask the view itself.
  PointFrame frame = to_point_frame(o.bounds, gtk_widget_get_scale_factor(parent->fixed));
  if (o.background_color) {
    GdkRGBA rgba = to_gdk(*o.background_color);
    webkit_web_view_set_background_color(state.view, &rgba);
  }
  if (!o.visible) gtk_widget_set_visible(widget, FALSE);

  if (o.ipc_message_handler) connect_ipc(state, content.get());
  if (o.title_changed_handler) g_signal_connect(widget, "notify::title", G_CALLBACK(on_title), &state);
  connect_navigation(state);
  connect_ui_delegate(state);
  connect_view_input(state);
  connect_view_extras(state);
  connect_context_menu(state);
  keep_redrawn_without_compositing(widget, !o.hardware_acceleration);

  if (o.ipc_message_handler) {
    // "window.ipc" in the page's world and in the browser's page world alike.
    const std::string page_world(kPageWorld);
    const std::string source(kIpcInitScript);
    // A null world stands for the page's own. The script is added once for each, because script
    // worlds do not see each other's globals.
    for (const char* world : {static_cast<const char*>(nullptr), page_world.c_str()}) {
      auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
      auto at = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
      WebKitUserScript* script = world ? webkit_user_script_new_for_world(source.c_str(), frames, at, world, nullptr, nullptr)
                                       : webkit_user_script_new(source.c_str(), frames, at, nullptr, nullptr);
      webkit_user_content_manager_add_script(content.get(), script);
      webkit_user_script_unref(script);
    }
  }
  for (const auto& us : o.user_scripts) {
    auto frames = us.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    // WebKit takes the patterns as a null-terminated array of C strings. The pointers refer into
    // `us.allow_list`, which stays unchanged while the script is made.
    std::vector<const char*> allowed;
    for (const auto& pattern : us.allow_list) allowed.push_back(pattern.c_str());
    allowed.push_back(nullptr);
    // An empty list must become a null pointer, which WebKit reads as no restriction, so the
    // script runs on every address.
    const char* const* allow_list = us.allow_list.empty() ? nullptr : allowed.data();
    WebKitUserScript* script =
        us.world.empty()
            ? webkit_user_script_new(us.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                     allow_list, nullptr)
            : webkit_user_script_new_for_world(us.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               us.world.c_str(), allow_list, nullptr);
    webkit_user_content_manager_add_script(content.get(), script);
    webkit_user_script_unref(script);
  }
  // These sheets apply to the top frame at user level, where the page's own normal rules win over
  // them. A rule that must override the page needs !important.
  for (const auto& css : o.user_style_sheets) {
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content.get(), sheet);
    webkit_user_style_sheet_unref(sheet);
  }

  frame_box_put(parent->fixed, widget, frame);

  // The handle takes ownership of `inner`, yet `state` stays valid, because the ViewState is a
  // separate heap object that moving the handle does not touch. An initial address is preferred
  // over initial HTML and passes through the navigation filter; if refused, the view is still
  // returned, with nothing loaded.
  WebView handle(std::move(inner));
  if (state.options.initial_url) {
    (void)handle.load_url_with_headers(*state.options.initial_url);
  } else if (state.options.initial_html) {
    webkit_web_view_load_html(state.view, state.options.initial_html->c_str(), nullptr);
  }
  // Presenting a hidden window would show it, so only a window already on screen is brought
  // forward.
  if (state.options.activate_app && parent->window && gtk_widget_get_visible(parent->window))
    gtk_window_present(GTK_WINDOW(parent->window));
  return handle;
}

// Teardown runs from the outside in: mark the state dead, cancel calls, close prompts, cut the
// handlers, leave the window, then release. The handlers hold a raw pointer to the state, so they
// must all be gone before the state is released. A moved-from or empty object has no state and
// returns at once.
InnerWebView::~InnerWebView() {
  if (!state) return;
  ViewState& s = *state;
  // Set before anything else, because the steps below can set off callbacks, and these test this
  // flag before they call the embedder.
  s.alive = false;
  WebKitWebView* v = view.get();
  g_cancellable_cancel(s.cancellable);
  // Iterates over a copy, so the loop stays valid should destroying a prompt alter `s.prompts`.
  for (GtkWidget* prompt : std::vector<GtkWidget*>(s.prompts)) gtk_window_destroy(GTK_WINDOW(prompt));
  s.prompts.clear();
  if (v) {
    g_signal_handlers_disconnect_by_data(v, &s);
    // The click, key and focus handlers are connected to the controllers, not to the view, so the
    // disconnect above does not reach them.
    for (GtkEventController* c : s.controllers) {
      g_signal_handlers_disconnect_by_data(c, &s);
      gtk_widget_remove_controller(GTK_WIDGET(v), c);
    }
    s.controllers.clear();
    set_state_of(v, nullptr);
    if (parent && parent->fixed) {
      agent_cursor_remove(parent->fixed, GTK_WIDGET(v));
      frame_box_remove(parent->fixed, GTK_WIDGET(v));
    }
    // Only once no handler of ours is connected: the engine reports the end as a terminated process.
    const bool end = s.end_process_on_close && s.process_peers.use_count() == 1;
    if (end) webkit_web_view_terminate_web_process(v);
    // Those of its pages kept for going back would live on in the engine's process cache.
    release_committed_processes(s, end);
  }
  // Queued scripts are discarded unrun; callbacks still in flight find the state gone.
  {
    std::lock_guard lock(s.pending->mu);
    s.pending->list.reset();
  }
  // The view's reference is dropped before the state's, in keeping with the raw pointers that
  // pointed from the view to the state.
  view.reset();
  content.reset();
  state.reset();
  parent.reset();
}

WebView::WebView(std::unique_ptr<InnerWebView> inner) : inner_(std::move(inner)) {}
WebView::WebView(WebView&&) noexcept = default;
WebView& WebView::operator=(WebView&&) noexcept = default;
WebView::~WebView() = default;

// Only records the wish; ~InnerWebView acts on it. end_web_process below, by contrast, stops the
// process at once, together with the pages of any related view in it.
void WebView::end_process_on_close() {
  if (inner_ && inner_->state) inner_->state->end_process_on_close = true;
}

void WebView::end_web_process() {
  if (on_main_thread() && inner_ && inner_->view) webkit_web_view_terminate_web_process(inner_->view.get());
}

base::Status WebView::evaluate_script(std::string script) {
  return evaluate_script_in_world({}, std::move(script), {});
}

base::Status WebView::evaluate_script_with_reply(std::string script, ReplyHandler reply) {
  return evaluate_script_in_world({}, std::move(script), std::move(reply));
}

// Queues the script while the pending list exists and starts it otherwise. Success means the
// script was accepted, not that it ran: an exception in the page still returns success here. The
// lock covers both the test and the action, so run_pending_scripts cannot empty the queue between
// them.
base::Status WebView::evaluate_script_in_world(std::string world, std::string script, ReplyHandler reply) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  ViewState& s = *inner_->state;
  std::lock_guard lock(s.pending->mu);
  if (s.pending->list) {
    s.pending->list->push_back({std::move(world), std::move(script)});
    return {};  // `reply` is destroyed here, uncalled
  }
  evaluate_now(s, world, script, std::move(reply));
  return {};
}

// The body is run as the body of an async function, so it can use await and hands back its value
// with return; a returned promise is waited for. It does not go through the pending queue, so it
// can start before scripts still waiting there.
base::Status WebView::call_async_script(std::string body, std::string world, AsyncReplyHandler done) {
  if (!on_main_thread()) return base::fail(base::Error("Page evaluation must run on the main thread."));
  ViewState& s = *inner_->state;
  auto* call = new AsyncCall{s.weak_from_this(), std::move(done), {}};
  webkit_web_view_call_async_javascript_function(s.view, body.data(), static_cast<gssize>(body.size()), nullptr,
                                                 world.empty() ? nullptr : world.c_str(), nullptr, s.cancellable,
                                                 on_async_called, call);
  return {};
}

// Works like call_async_script but delivers a returned string as it is, without JSON quotes. Any
// other value comes back as nullopt, and a failure as an error.
base::Status WebView::call_async_script_for_text(std::string body, std::string world, AsyncTextHandler done) {
  if (!on_main_thread()) return base::fail(base::Error("Page evaluation must run on the main thread."));
  ViewState& s = *inner_->state;
  auto* call = new AsyncCall{s.weak_from_this(), {}, std::move(done)};
  webkit_web_view_call_async_javascript_function(s.view, body.data(), static_cast<gssize>(body.size()), nullptr,
                                                 world.empty() ? nullptr : world.c_str(), nullptr, s.cancellable,
                                                 on_async_called, call);
  return {};
}

base::Status WebView::load_url_with_headers(const std::string& url,
                                            const std::vector<std::pair<std::string, std::string>>& headers) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  ViewState& s = *inner_->state;
  // A load started here is the main frame's for sure: a refused one never starts, and one allowed is not
  // asked about again at the policy step.
  if (s.options.navigation_filter) {
    // The filter is the embedder's code and may close the view while it runs. This reference keeps
    // `s` readable for the check that follows it.
    auto keep = s.shared_from_this();
    // A refused address returns success, so the caller cannot tell from the status whether a load
    // began.
    if (!s.options.navigation_filter(url)) return {};
    if (!s.alive) return {};
    // Remembered before the load starts, since the policy step comes afterwards and has to find
    // the address there.
    s.allowed_api_load = url;
  }
  start_load(s, url, headers);
  return {};
}

// With no base address given, the page is treated as about:blank, so relative links in it have
// nothing to resolve against. Neither this nor load_alternate_html asks the navigation filter
// here.
base::Status WebView::load_html(const std::string& html) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  webkit_web_view_load_html(inner_->view.get(), html.c_str(), nullptr);
  return {};
}

// `content_uri` is the address the page is shown under, and `base_uri` is what its relative links
// resolve against. An empty base falls back to the content address.
base::Status WebView::load_alternate_html(const std::string& html, const std::string& content_uri,
                                          const std::string& base_uri) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  webkit_web_view_load_alternate_html(inner_->view.get(), html.c_str(), content_uri.c_str(),
                                      base_uri.empty() ? content_uri.c_str() : base_uri.c_str());
  return {};
}

// The move comes before the cursor is told to follow, so that it follows the new frame. Without a
// parent box nothing moves and the call still succeeds.
base::Status WebView::set_bounds(const ViewBounds& bounds) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  GtkWidget* w = GTK_WIDGET(inner_->view.get());
  PointFrame f = to_point_frame(bounds, gtk_widget_get_scale_factor(w));
  if (inner_->parent && inner_->parent->fixed) {
    frame_box_move(inner_->parent->fixed, w, f);
    agent_cursor_follow(inner_->parent->fixed, w);
  }
  return {};
}

// Any hold is undone first, in both directions. Otherwise a view held, hidden and shown again
// would come back nearly transparent and deaf to input.
base::Status WebView::set_visible(bool visible) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  GtkWidget* w = GTK_WIDGET(inner_->view.get());
  set_held_look(w, false);
  gtk_widget_set_visible(w, visible);
  if (inner_->parent && inner_->parent->fixed) agent_cursor_follow(inner_->parent->fixed, w);
  return {};
}

// Also brings a hidden view into the held condition, since it is made visible again. The look is
// changed first, so the page never appears at full opacity on the way. set_visible ends the hold.
base::Status WebView::hold() {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  GtkWidget* w = GTK_WIDGET(inner_->view.get());
  // The widget stays mapped and drawn, so the engine counts the page as visible; no one sees it.
  set_held_look(w, true);
  gtk_widget_set_visible(w, TRUE);
  if (inner_->parent && inner_->parent->fixed) agent_cursor_follow(inner_->parent->fixed, w);
  return {};
}

void WebView::set_agent_cursor(bool on) {
  GtkWidget* w = GTK_WIDGET(inner_->view.get());
  GtkWidget* box = inner_->parent ? inner_->parent->fixed : nullptr;
  if (AgentCursor* cursor = agent_cursor_of(box, w, on)) agent_cursor_set_on(*cursor, on);
}

void WebView::move_agent_cursor(double x, double y, double viewport_width, double viewport_height, bool pulse, bool text) {
  GtkWidget* w = GTK_WIDGET(inner_->view.get());
  if (AgentCursor* cursor = agent_cursor_of(nullptr, w, false)) agent_cursor_move(*cursor, x, y, viewport_width, viewport_height, pulse, text);
}

// A held view is visible to GTK but not to the user, so it counts as not visible here. Hidden,
// held and shown views give false, false and true, while is_held gives false, true and false.
bool WebView::is_visible() const {
  GtkWidget* w = GTK_WIDGET(inner_->view.get());
  return gtk_widget_get_visible(w) && !is_held();
}

bool WebView::is_held() const {
  GtkWidget* w = GTK_WIDGET(inner_->view.get());
  // No separate flag is kept; the hold is read back from the opacity. The threshold lies far from
  // both values in use, about 0.004 and 1.0, so rounding inside GTK does not matter.
  return gtk_widget_get_visible(w) && gtk_widget_get_opacity(w) < 0.5;
}

// Asks whether the view is the focus widget of its own window, which can be true while another
// window has the keyboard.
bool WebView::has_focus() const {
  return on_main_thread() && gtk_widget_is_focus(GTK_WIDGET(inner_->view.get()));
}

// Typing a, then Shift with b, gives 2, as the Shift press itself is not counted; Enter, a click
// or losing the focus then returns it to 0. Escape and arrow keys count too.
uint64_t WebView::keys_since_enter() const { return inner_->state->keys_since_enter; }

base::Status WebView::focus() {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  gtk_widget_grab_focus(GTK_WIDGET(inner_->view.get()));
  return {};
}

void WebView::set_page_actions_held(bool held) { inner_->state->page_actions_held = held; }

// A request for the condition already in force sends no message, so callers may repeat it freely.
void WebView::set_page_network_held(bool held) {
  if (!on_main_thread() || inner_->state->page_network_held == held) return;
  send_network_hold(inner_->view.get(), *inner_->state, held);
}

base::Status WebView::go_back() {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  webkit_web_view_go_back(inner_->view.get());
  return {};
}

// Loads the current history entry again by going to it, which adds no new entry. With no history
// yet there is no current item, and the call succeeds without doing anything.
base::Status WebView::go_to_current_entry() {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(inner_->view.get());
  if (WebKitBackForwardListItem* item = list ? webkit_back_forward_list_get_current_item(list) : nullptr)
    webkit_web_view_go_to_back_forward_list_item(inner_->view.get(), item);
  return {};
}

base::Status WebView::go_forward() {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  webkit_web_view_go_forward(inner_->view.get());
  return {};
}

base::Status WebView::reload() {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  webkit_web_view_reload(inner_->view.get());
  return {};
}

// The waiting marks are cleared and a kept response is ended before the engine is told to stop, so
// nothing of the abandoned load is left waiting for take_load_start or a size decision.
base::Status WebView::stop_loading() {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  ViewState& state = *inner_->state;
  state.load_start_untaken = false;
  state.response_awaits_size = false;
  end_kept_response(state, false);
  webkit_web_view_stop_loading(inner_->view.get());
  return {};
}

// Covers two moments. If the load start is still untaken, this call takes it and the response may
// go on once its size is known. If it was taken already, the size limit is dropped and a kept
// response is let through now.
void WebView::take_load_start() {
  if (!on_main_thread()) return;
  ViewState& state = *inner_->state;
  if (std::exchange(state.load_start_untaken, false)) return let_response_go_on_once_sized(state);
  state.small_response_goes_on.reset();
  end_kept_response(state, true);
}

// Applies only while a load start is untaken or a response awaits its size; otherwise the limit
// would linger and affect a later load. A response already kept is tested against the new limit at
// once, and one that does not pass stays kept.
void WebView::let_small_response_go_on(uint64_t max_bytes) {
  if (!on_main_thread()) return;
  ViewState& state = *inner_->state;
  if (!state.load_start_untaken && !state.response_awaits_size) return;
  state.small_response_goes_on = max_bytes;
  if (state.kept_response && response_goes_on_small(state, state.kept_response_length)) end_kept_response(state, true);
}

namespace {

struct ProcessIdQuery {
  std::move_only_function<void(std::optional<WebView::WebProcessId>)> done;
};

// Answers the query in every case, with nullopt on an error, an unexpected reply or a zero in
// either number. Unlike the other callbacks here it does not look at the view's state, so `done`
// can run after the view is closed and must not rely on it.
void on_process_id_reply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ProcessIdQuery> query(static_cast<ProcessIdQuery*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
  std::optional<WebView::WebProcessId> pid;
  if (reply != nullptr) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    // The type is checked before unpacking, because g_variant_get requires the value to match its
    // format: a 64-bit and a 32-bit unsigned number.
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(tu)"))) {
      guint64 pid_namespace = 0;
      guint32 inner = 0;
      g_variant_get(params, "(tu)", &pid_namespace, &inner);
      if (pid_namespace != 0 && inner != 0) pid = WebView::WebProcessId{pid_namespace, inner};
    }
    g_object_unref(reply);
  }
  g_clear_error(&error);
  query->done(pid);
}

}  // namespace

// Off the main thread `done` is called at once, on the calling thread; otherwise it is called
// later from the main loop. It must hold a function, as it is called unchecked.
void WebView::web_process_id(std::move_only_function<void(std::optional<WebProcessId>)> done) {
  if (!on_main_thread()) return done(std::nullopt);
  auto* query = new ProcessIdQuery{std::move(done)};
  webkit_web_view_send_message_to_page(inner_->view.get(), webkit_user_message_new(QUORVEL_PID_MESSAGE, nullptr),
                                       inner_->state->cancellable, on_process_id_reply, query);
}

bool WebView::can_go_back() const { return webkit_web_view_can_go_back(inner_->view.get()); }
bool WebView::can_go_forward() const { return webkit_web_view_can_go_forward(inner_->view.get()); }

// The inspector is available only with developer extras on, so they are switched on first, even if
// the view was built without them. They stay on after close_devtools; set_devtools_enabled turns
// them off.
base::Status WebView::open_devtools() {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(inner_->view.get()), TRUE);
  webkit_web_inspector_show(webkit_web_view_get_inspector(inner_->view.get()));
  return {};
}

base::Status WebView::close_devtools() {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  webkit_web_inspector_close(webkit_web_view_get_inspector(inner_->view.get()));
  return {};
}

bool WebView::devtools_shown() const {
  if (!on_main_thread()) return false;
  // The inspector's own view exists only from its opening to its closing.
  return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(inner_->view.get())) != nullptr;
}

base::Status WebView::set_devtools_enabled(bool enabled) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(inner_->view.get()), enabled);
  return {};
}

// The returned status says only that the removal was started; its outcome goes to `done`. Without
// a handler nothing reports the outcome.
base::Status WebView::clear_all_browsing_data(std::function<void(base::Status)> done) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  if (!done) {
    inner_->state->store.clear_all();
    return {};
  }
  // The removal outlives the view; a view dropped meanwhile hears nothing of it.
  std::weak_ptr<ViewState> weak = inner_->state;
  inner_->state->store.clear_all([weak, done = std::move(done)](base::Status st) {
    auto state = weak.lock();
    if (state && state->alive) done(std::move(st));
  });
  return {};
}

base::Status WebView::set_background_color(Rgba color) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  GdkRGBA rgba = to_gdk(color);
  webkit_web_view_set_background_color(inner_->view.get(), &rgba);
  return {};
}

// Passing nullopt returns to the engine's default user agent. The settings object was made for
// this view alone in build_in_window, so other views keep theirs.
base::Status WebView::set_custom_user_agent(const std::optional<std::string>& user_agent) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  webkit_settings_set_user_agent(webkit_web_view_get_settings(inner_->view.get()),
                                 user_agent ? user_agent->c_str() : nullptr);
  return {};
}

base::Status WebView::set_zoom(double factor) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  // Written as a negated comparison so that NaN is refused along with zero and negative numbers. A
  // factor of 1.5 means 150 percent.
  if (!(factor > 0)) return base::fail("the zoom factor must be positive");
  webkit_web_view_set_zoom_level(inner_->view.get(), factor);
  return {};
}

double WebView::zoom() const { return webkit_web_view_get_zoom_level(inner_->view.get()); }

// Before any load the engine has no address and the result is an empty string, not an error. An
// address that is not valid UTF-8 is reported as a failure instead of being passed on.
base::Result<std::string> WebView::url() const {
  const char* uri = webkit_web_view_get_uri(inner_->view.get());
  std::string text = uri ? uri : "";
  if (auto bad = utf8_error(text)) return base::fail(*bad);
  return text;
}

std::string WebView::title() const {
  const char* t = webkit_web_view_get_title(inner_->view.get());
  return t ? t : "";
}

// Takes either the visible part or the full height and width of the document. The image arrives
// later through on_snapshot; if the view closes first, `done` is destroyed uncalled.
base::Status WebView::snapshot(std::function<void(base::Result<Image>)> done, bool whole_document) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  ViewState& s = *inner_->state;
  auto* call = new SnapshotCall{s.weak_from_this(), std::move(done)};
  webkit_web_view_get_snapshot(s.view, whole_document ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT : WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, s.cancellable, on_snapshot, call);
  return {};
}

DataStore WebView::data_store() const { return inner_->state->store; }

}  // namespace quorvel::webview
