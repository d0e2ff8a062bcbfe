// Requests of page script that need the user or the owner: new windows, camera and microphone, printing,
// and the script dialogs (answered at once, as a view without dialog support would). File inputs use the
// engine's own chooser (the system file chooser).
#include <cstdio>

#include <fmt/format.h>

#include "webview/internal.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "webview/logic.h"

namespace quorvel::webview {
namespace {

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (!state->alive || !state->options.new_window_handler || state->page_actions_held) return nullptr;
  auto keep = state->shared_from_this();
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A window asked for by script comes here without a policy decision: the filter is asked here, and a
  // refused address opens no window.
  if (state->options.navigation_filter && !state->options.navigation_filter(uri ? uri : "")) return nullptr;
  if (!state->alive) return nullptr;
  auto request = std::make_shared<NewWindowRequest>(view);
  NewWindowFeatures features;  // the engine gives no window features at creation
  features.request = request;
  NewWindowDecision decision = state->options.new_window_handler(uri ? uri : "", features);
  request->end();  // a copy the handler kept can no longer build a view for this window
  if (!decision.use_web_view) return nullptr;
  WebKitWebView* made = decision.use_web_view->inner().view.get();
  ViewState* made_state = state_of(made);
  if (!made_state || made_state->opener != view) {
    std::fprintf(stderr, "could not open a new window: the view was not built for this request\n");
    return nullptr;
  }
  return GTK_WIDGET(made);
}

struct Prompt {
  GRef<WebKitPermissionRequest> request;
  std::weak_ptr<ViewState> state;
  bool answered = false;
};

void answer_prompt(Prompt& p, bool allow) {
  if (p.answered) return;
  p.answered = true;
  if (allow) {
    webkit_permission_request_allow(p.request.get());
  } else {
    webkit_permission_request_deny(p.request.get());
  }
}

void on_prompt_response(GtkDialog* dialog, int response, gpointer data) {
  answer_prompt(*static_cast<Prompt*>(data), response == GTK_RESPONSE_ACCEPT);
  gtk_window_destroy(GTK_WINDOW(dialog));
}

void on_prompt_destroyed(GtkWidget* dialog, gpointer data) {
  auto* p = static_cast<Prompt*>(data);
  answer_prompt(*p, false);
  if (auto s = p->state.lock()) std::erase(s->prompts, dialog);
  delete p;
}

std::string host_of(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  return host;
}

// WebKitGTK asks nobody itself: this is the question for the "prompt" answer.
void ask_user(ViewState& state, WebKitPermissionRequest* request, bool audio, bool video) {
  auto tr = [&](std::string_view english) {
    return state.options.translator ? state.options.translator(english) : std::string(english);
  };
  std::string what = tr(audio && video ? base::ui_text("your camera and microphone")
                        : video        ? base::ui_text("your camera")
                        : audio        ? base::ui_text("your microphone")
                                       : base::ui_text("a capture device"));
  std::string host = host_of(state.view);
  std::string text = base::fill_placeholders(tr("Allow {0} to use {1}?"), {host.empty() ? tr("this page") : host, what});
  GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(state.view));
  GtkWidget* dialog = gtk_message_dialog_new(GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr,
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
                                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), tr("Deny").c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), tr("Allow").c_str(), GTK_RESPONSE_ACCEPT);
  auto* p = new Prompt{GRef<WebKitPermissionRequest>::share(request), state.weak_from_this()};
  g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_response), p);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_prompt_destroyed), p);
  state.prompts.push_back(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;  // the engine denies the others
  if (!state->alive) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  auto keep = state->shared_from_this();
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  bool audio = webkit_user_media_permission_is_for_audio_device(media);
  bool video = webkit_user_media_permission_is_for_video_device(media);
  bool display = webkit_user_media_permission_is_for_display_device(media);
  switch (decide_capture(audio, video, display, state->options.media_permission_handler)) {
    case CaptureDecision::Grant:
      webkit_permission_request_allow(request);
      break;
    case CaptureDecision::Deny:
      webkit_permission_request_deny(request);
      break;
    case CaptureDecision::Prompt:
      if (state->alive) {
        ask_user(*state, request, audio, video);
      } else {
        webkit_permission_request_deny(request);
      }
      break;
  }
  return TRUE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  // Leaving a page is never held up by a question the user cannot see.
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

// A page's print request (window.print()). The engine's own answer runs the print dialog at once, which
// would let any page put a modal dialog up on load; here it opens only when the user has just pressed a
// button or key in the view (the page's click handler calling print), each press opening at most one.
gboolean on_print(WebKitWebView*, WebKitPrintOperation* op, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  if (state->alive && take_user_activation(*state))
    open_print_dialog(*state, GRef<WebKitPrintOperation>::share(op), PageMargins{});
  return TRUE;
}

}  // namespace

void connect_ui_delegate(ViewState& state) {
  g_signal_connect(state.view, "create", G_CALLBACK(on_create), &state);
  g_signal_connect(state.view, "permission-request", G_CALLBACK(on_permission), &state);
  g_signal_connect(state.view, "script-dialog", G_CALLBACK(on_script_dialog), &state);
  g_signal_connect(state.view, "print", G_CALLBACK(on_print), &state);
}

}  // namespace quorvel::webview
