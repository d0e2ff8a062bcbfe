// Navigation policy, response policy with the header report, and page-load events with their codes.
//
// WebKitGTK reports only the main frame's load, one at a time, so the navigation identity of other
// engines is not needed: a newer load cancels the older one, whose failure is filtered out. Two of its
// habits are mended here: load-failed is followed by a FINISHED for the earlier page (not reported), and
// a load-failed left unhandled shows the engine's own error page (the failure is handled and reported).
//
// The navigation filter sees every navigation the engine asks about. The engine's navigation decision
// does not say which frame navigates (main frame, iframe, srcdoc and data: iframe look alike; only a
// redirect or a history step carries "Sec-Fetch-Dest"), but its response decision does. So in views that
// let sub-frames navigate freely, a navigation the filter refuses goes on unless it is known to be the
// main frame's, and the main frame's response to it is refused: nothing of the refused page runs, and a
// sub-frame still loads it. The refused page's request has then been sent, as a sub-frame's would be.
#include <libsoup/soup.h>

#include <algorithm>
#include <deque>
#include <string_view>
#include <utility>

#include "webview/extension/protocol.h"
#include "webview/frame_box.h"
#include "webview/internal.h"
#include "webview/logic.h"

namespace quorvel::webview {
namespace {

std::string view_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

void emit(ViewState& state, LoadEvent code, const std::string& address) {
  if (!state.alive || !state.options.load_event_handler) return;
  auto keep = state.shared_from_this();
  state.options.load_event_handler(code, address);
}

bool filter_allows(ViewState& state, const char* uri) {
  if (!state.options.navigation_filter) return true;
  auto keep = state.shared_from_this();
  return state.options.navigation_filter(uri ? uri : "");
}

constexpr std::size_t kMaxRemembered = 32;

bool forget(std::deque<std::string>& list, std::string_view address) {
  return std::erase(list, address) > 0;
}

// Keeps each address once, the newest last, and only the last few.
void remember(std::deque<std::string>& list, std::string address) {
  forget(list, address);
  list.push_back(std::move(address));
  if (list.size() > kMaxRemembered) list.pop_front();
}

bool contains(const std::deque<std::string>& list, std::string_view address) {
  return std::find(list.begin(), list.end(), address) != list.end();
}

enum class Frame { Unknown, Main, Sub };

// What the engine tells of a navigation's frame: redirects and history steps carry the fetch destination
// of what they load. A history step of unknown frame counts as the main frame's, since a page restored
// from the history cache passes no response decision.
Frame frame_of(WebKitNavigationAction* action) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(webkit_navigation_action_get_request(action));
  const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  std::string_view d = dest ? dest : "";
  if (d == "document") return Frame::Main;
  if (d == "iframe" || d == "frame") return Frame::Sub;
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD) return Frame::Main;
  return Frame::Unknown;
}

// A page held behind its gate leaves it by no navigation of its own; history steps and reloads are the
// host's (or harmless: they show a page judged on its own).
bool refused_while_held(const ViewState& state, WebKitNavigationAction* action) {
  if (!state.page_actions_held) return false;
  WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
  return type != WEBKIT_NAVIGATION_TYPE_BACK_FORWARD && type != WEBKIT_NAVIGATION_TYPE_RELOAD;
}

void decide_navigation(WebKitWebView* view, ViewState& state, WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  // A load the host starts, a history step or a reload takes the view on to another document: the held
  // network of the one before is let go first (the web process hears it before the decision), so the new
  // document's requests leave.
  if (state.page_network_held && !refused_while_held(state, action)) send_network_hold(view, state, false);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string address = uri ? uri : "";
  // A load started through the handle was asked about already.
  bool allowed = !state.allowed_api_load.empty() && address == state.allowed_api_load;
  state.allowed_api_load.clear();
  // A held page's own navigation is refused outright, whatever frame it is for: let go on as a possible
  // sub-frame's, its start would already count as the main frame's new load and lift the gate.
  bool held_out = !allowed && refused_while_held(state, action);
  if (!allowed) allowed = filter_allows(state, uri);
  if (!state.alive || held_out) {
    webkit_policy_decision_ignore(decision);
  } else if (allowed) {
    forget(state.refused_for_main_frame, address);
    webkit_policy_decision_use(decision);
  } else if (!state.options.allow_subframe_navigation) {
    webkit_policy_decision_ignore(decision);
  } else if (Frame frame = frame_of(action); frame != Frame::Unknown) {
    if (frame == Frame::Main) {
      webkit_policy_decision_ignore(decision);
    } else {
      webkit_policy_decision_use(decision);
    }
  } else {
    // Perhaps a sub-frame's: it goes on, and the main frame's response to it is refused. (Cancelling the
    // main frame's request in the web process instead would show a blank page in place of the current one.)
    remember(state.refused_for_main_frame, address);
    webkit_policy_decision_use(decision);
  }
}

void report_headers(ViewState& state, WebKitURIResponse* response) {
  const auto& reporter = state.options.response_header_reporter;
  if (!reporter || !reporter->handler) return;
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* uri = webkit_uri_response_get_uri(response);
  if (!headers || !uri) return;
  auto pairs = collect_response_headers(reporter->names, [&](const std::string& name) -> std::optional<std::string> {
    const char* value = soup_message_headers_get_list(headers, name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
  });
  auto keep = state.shared_from_this();
  reporter->handler(uri, pairs);
}

// Uses or ignores a navigation or new-window decision as the view's navigation filter says of its URI.
void decide_by_filter(ViewState& state, WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (filter_allows(state, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (!state->alive) return FALSE;
  auto keep = state->shared_from_this();
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      decide_navigation(view, *state, decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      if (state->page_actions_held) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      decide_by_filter(*state, decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(rd);
      bool main = webkit_response_policy_decision_is_main_frame_main_resource(rd);
      if (main && !state->refused_for_main_frame.empty()) {
        const char* request_uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
        const char* response_uri = webkit_uri_response_get_uri(response);
        bool by_request = request_uri && forget(state->refused_for_main_frame, request_uri);
        bool by_response = response_uri && forget(state->refused_for_main_frame, response_uri);
        if (by_request || by_response) {
          webkit_policy_decision_ignore(decision);
          return TRUE;
        }
      }
      if (main) report_headers(*state, response);
      if (!state->alive) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
      const char* cd = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
      const bool attachment = cd && is_attachment_disposition(cd);
      bool download = attachment || !webkit_response_policy_decision_is_mime_type_supported(rd);
      // A refusal is not a file: an error answer the view cannot show (a proxy's 501 to a tunnel, a bare
      // 404) is the load's failure, which the tab shows as such, rather than a download nobody asked for
      // that fails too and stays in the list. The engine then reports the load as stopped by policy.
      if (download && main && !attachment && webkit_uri_response_get_status_code(response) >= 400) {
        const char* request_uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
        webkit_policy_decision_ignore(decision);
        emit(*state, LoadEvent::Failed, request_uri ? request_uri : "");
        return TRUE;
      }
      if (!download) {
        if (main && (state->load_start_untaken || state->response_awaits_size)) {
          uint64_t length = webkit_uri_response_get_content_length(response);
          std::optional<uint64_t> known = length > 0 ? std::optional(length) : std::nullopt;
          if (!response_goes_on_small(*state, known)) {
            end_kept_response(*state, false);
            state->kept_response = WEBKIT_POLICY_DECISION(g_object_ref(decision));
            state->kept_response_length = known;
            return TRUE;
          }
        }
        webkit_policy_decision_use(decision);
        return TRUE;
      }
      const char* request_uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd));
      state->response_downloads.push_back(request_uri ? request_uri : "");  // one per download, a few at most
      if (state->response_downloads.size() > kMaxRemembered) state->response_downloads.pop_front();
      if (main) {
        const char* uri = webkit_uri_response_get_uri(response);
        emit(*state, LoadEvent::Download, uri ? uri : "");
      }
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (!state->alive) return;
  auto keep = state->shared_from_this();
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      state->provisional_uri = view_uri(view);
      // A main-frame load to a refused address is cancelled at its response; it raises nothing.
      if (event == WEBKIT_LOAD_STARTED) state->provisional_refused = false;
      if (contains(state->refused_for_main_frame, state->provisional_uri)) state->provisional_refused = true;
      if (!state->provisional_refused) {
        if (state->options.main_response_waits_for_load_start) {
          end_kept_response(*state, false);  // a response of the load this one replaces
          state->response_awaits_size = false;
          const auto& may_hold = state->options.load_may_be_held;
          state->load_start_untaken = !may_hold || may_hold(state->provisional_uri);
          state->small_response_goes_on.reset();
          if (!state->alive) break;
        }
        emit(*state, LoadEvent::Started, state->provisional_uri);
      }
      break;
    case WEBKIT_LOAD_COMMITTED: {
      state->provisional_refused = false;
      std::string uri = view_uri(view);
      std::string provisional = std::exchange(state->provisional_uri, std::string());
      // A load the engine refuses outright (a restricted port) commits an empty "about:blank" in its
      // place, with no load-failed: that is this load's failure, not a page.
      if (uri == "about:blank" && !provisional.empty() && !provisional.starts_with("about:")) {
        state->suppress_next_finish = true;
        emit(*state, LoadEvent::Failed, provisional);
        break;
      }
      emit(*state, LoadEvent::Committed, uri);
      if (state->alive) run_pending_scripts(*state);
      if (state->alive) record_committed_process(view, *state);
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      if (state->suppress_next_finish) {
        state->suppress_next_finish = false;
        break;
      }
      emit(*state, LoadEvent::Finished, view_uri(view));
      break;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* failing_uri, GError* error, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  state->suppress_next_finish = true;
  state->provisional_uri.clear();
  state->provisional_refused = false;
  if (!state->alive) return TRUE;
  // A load replaced by a newer one, and a navigation turned into a download or cancelled by policy.
  if (error && error->domain == WEBKIT_NETWORK_ERROR && error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return TRUE;
  if (error && error->domain == WEBKIT_POLICY_ERROR &&
      error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
    return TRUE;
  emit(*state, LoadEvent::Failed, failing_uri ? failing_uri : "");
  return TRUE;  // no engine error page
}

// The page is not reloaded: the tab says its page ended, and the user reloads it. An end the browser asked
// for (a resting tab's view) is no news.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* state = static_cast<ViewState*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  emit(*state, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? LoadEvent::OutOfMemory : LoadEvent::Crashed,
       uri ? uri : "");
}

}  // namespace

void send_network_hold(WebKitWebView* view, ViewState& state, bool held) {
  state.page_network_held = held;
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(QUORVEL_HOLD_MESSAGE, g_variant_new("(b)", held)),
                                       nullptr, nullptr, nullptr);
}

void end_kept_response(ViewState& state, bool go_on) {
  WebKitPolicyDecision* decision = std::exchange(state.kept_response, nullptr);
  if (decision == nullptr) return;
  if (go_on && state.alive) webkit_policy_decision_use(decision);
  else webkit_policy_decision_ignore(decision);
  g_object_unref(decision);
}

namespace {

// At most this many frames are waited for a new frame's size: a view the window never lays out at it
// (one bigger than the window, say) still gets its page.
constexpr int kMaxFramesForSize = 4;

bool awaits_frame_size(ViewState& state) {
  GtkWidget* w = GTK_WIDGET(state.view);
  if (!gtk_widget_get_mapped(w)) return false;
  PointFrame frame = frame_box_frame(w);
  return gtk_widget_get_width(w) != frame.width || gtk_widget_get_height(w) != frame.height;
}

struct SizeWait {
  std::weak_ptr<ViewState> state;
  int frames = 0;
};

gboolean on_size_frame(GtkWidget*, GdkFrameClock*, gpointer data) {
  auto* wait = static_cast<SizeWait*>(data);
  auto state = wait->state.lock();
  if (!state || !state->response_awaits_size) return G_SOURCE_REMOVE;
  if (awaits_frame_size(*state) && ++wait->frames <= kMaxFramesForSize) return G_SOURCE_CONTINUE;
  state->response_awaits_size = false;
  end_kept_response(*state, true);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool response_goes_on_small(const ViewState& state, std::optional<uint64_t> length) {
  return length && state.small_response_goes_on && *length <= *state.small_response_goes_on;
}

void let_response_go_on_once_sized(ViewState& state) {
  bool kept_small = state.kept_response && response_goes_on_small(state, state.kept_response_length);
  if (kept_small || !awaits_frame_size(state)) return end_kept_response(state, true);
  if (state.response_awaits_size) return;
  state.response_awaits_size = true;
  gtk_widget_add_tick_callback(GTK_WIDGET(state.view), on_size_frame, new SizeWait{state.weak_from_this()},
                               +[](gpointer data) { delete static_cast<SizeWait*>(data); });
}

void connect_navigation(ViewState& state) {
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(state.view, "load-failed", G_CALLBACK(on_load_failed), &state);
  g_signal_connect(state.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &state);
}

}  // namespace quorvel::webview
