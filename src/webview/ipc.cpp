// The view side of the "ipc" channel: the web-process extension (extension/ipc_extension.c) posts each
// text message with the address, origin and main-frame flag of the document that received the function
// its script called; here it is checked and handed on.
#include <cstring>

#include "webview/extension/protocol.h"
#include "webview/internal.h"
#include "webview/logic.h"

static_assert(quorvel::webview::kPageWorld == QUORVEL_PAGE_WORLD);

namespace quorvel::webview {
namespace {

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* state = static_cast<ViewState*>(data);
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::strcmp(name, QUORVEL_IPC_MESSAGE) != 0) return FALSE;
  if (!state->alive || !state->options.ipc_message_handler) return TRUE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(QUORVEL_IPC_MESSAGE_TYPE))) return TRUE;
  IpcRequest request;
  GVariant* uri_v = g_variant_get_child_value(params, 0);
  GVariant* main_v = g_variant_get_child_value(params, 1);
  GVariant* origin_v = g_variant_get_child_value(params, 2);
  GVariant* world_v = g_variant_get_child_value(params, 3);
  GVariant* body_v = g_variant_get_child_value(params, 4);
  request.uri = g_variant_get_string(uri_v, nullptr);
  request.main_frame = g_variant_get_boolean(main_v);
  request.origin = g_variant_get_string(origin_v, nullptr);
  request.browser_world = g_variant_get_boolean(world_v);
  gsize body_len = 0;
  const void* body = g_variant_get_fixed_array(body_v, &body_len, 1);
  if (body && body_len) request.body.assign(static_cast<const char*>(body), body_len);
  g_variant_unref(uri_v);
  g_variant_unref(main_v);
  g_variant_unref(origin_v);
  g_variant_unref(world_v);
  g_variant_unref(body_v);
  if (utf8_error(request.uri) || utf8_error(request.origin) || utf8_error(request.body)) return TRUE;
  if (request.uri.empty() || !g_uri_is_valid(request.uri.c_str(), G_URI_FLAGS_NONE, nullptr)) return TRUE;
  auto keep = state->shared_from_this();
  state->options.ipc_message_handler(std::move(request));
  return TRUE;
}

}  // namespace

void connect_ipc(ViewState& state, WebKitUserContentManager* content) {
  // The extension gives pages an "ipc" function only in views that registered this marker.
  webkit_user_content_manager_register_script_message_handler(content, QUORVEL_IPC_MARKER, QUORVEL_HOST_WORLD);
  g_signal_connect(state.view, "user-message-received", G_CALLBACK(on_user_message), &state);
}

}  // namespace quorvel::webview
