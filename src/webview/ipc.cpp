// The view side of the "ipc" channel: the web-process extension (extension/ipc_extension.c) posts each
// text message with the address of the frame whose script sent it; here it is checked and handed on.
#include <cstring>

#include "webview/internal.h"
#include "webview/logic.h"

namespace quorvel::webview {
namespace {

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::strcmp(name, "quorvel.ipc") != 0) return FALSE;
  if (!state->alive || !state->options.ipc_message_handler) return TRUE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sbs)"))) return TRUE;
  const char* uri = nullptr;
  const char* body = nullptr;
  gsize body_len = 0;
  gboolean main_frame = FALSE;
  GVariant* uri_v = g_variant_get_child_value(params, 0);
  GVariant* main_v = g_variant_get_child_value(params, 1);
  GVariant* body_v = g_variant_get_child_value(params, 2);
  uri = g_variant_get_string(uri_v, nullptr);
  main_frame = g_variant_get_boolean(main_v);
  body = g_variant_get_string(body_v, &body_len);
  IpcRequest request;
  request.uri = uri ? uri : "";
  request.main_frame = main_frame;
  request.body.assign(body ? body : "", body_len);
  g_variant_unref(uri_v);
  g_variant_unref(main_v);
  g_variant_unref(body_v);
  if (utf8_error(request.uri) || utf8_error(request.body)) return TRUE;
  if (request.uri.empty() || !g_uri_is_valid(request.uri.c_str(), G_URI_FLAGS_NONE, nullptr)) return TRUE;
  auto keep = state->shared_from_this();
  state->options.ipc_message_handler(request);
  return TRUE;
}

}  // namespace

void connect_ipc(ViewState& state) {
  g_signal_connect(state.view, "user-message-received", G_CALLBACK(on_user_message), &state);
}

}  // namespace quorvel::webview
