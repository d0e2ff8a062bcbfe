/* The web-process side of the "ipc" channel. WebKit loads this module into every web process of the
 * browser. For each frame of each page it defines window.webkit.messageHandlers.ipc.postMessage as a
 * native function bound to that frame, so a message always travels with the address of the frame whose
 * script posted it (and whether it is the main frame): a sub-frame cannot pose as the main frame.
 *
 * Only text bodies are forwarded, as the user message "quorvel.ipc" with parameters (uri, main, body).
 */
#include <string.h>

#include <jsc/jsc.h>
#include <webkit/webkit-web-process-extension.h>

typedef struct {
  WebKitWebProcessExtension *extension;
  guint64 page_id;
  WebKitFrame *frame; /* one reference, released with the function */
} PostTarget;

static void post_target_free(gpointer data) {
  PostTarget *target = data;
  g_clear_object(&target->frame);
  g_free(target);
}

static void post_message(JSCValue *body, gpointer user_data) {
  PostTarget *target = user_data;
  if (!body || !jsc_value_is_string(body)) return; /* objects, numbers, null: dropped */
  WebKitWebPage *page = webkit_web_process_extension_get_page(target->extension, target->page_id);
  if (!page) return;
  const char *uri = webkit_frame_get_uri(target->frame);
  if (!uri || !*uri) return;
  char *text = jsc_value_to_string(body);
  if (!text) return;
  if (!g_utf8_validate(text, -1, NULL) || !g_utf8_validate(uri, -1, NULL)) {
    g_free(text);
    return;
  }
  gboolean main_frame = webkit_frame_is_main_frame(target->frame);
  WebKitUserMessage *message =
      webkit_user_message_new("quorvel.ipc", g_variant_new("(sbs)", uri, main_frame, text));
  g_free(text);
  webkit_web_page_send_message_to_view(page, message, NULL, NULL, NULL);
}

/* Installs `post` under window.webkit.messageHandlers.ipc without replacing what the engine defined. */
static const char kInstaller[] =
    "(function (post) {"
    "  try {"
    "    var w = window.webkit;"
    "    if (w === undefined || w === null) { w = {}; Object.defineProperty(window, 'webkit', { value: w }); }"
    "    var m = w.messageHandlers;"
    "    if (m === undefined || m === null) { m = {}; Object.defineProperty(w, 'messageHandlers', { value: m }); }"
    "    Object.defineProperty(m, 'ipc', { value: Object.freeze({ postMessage: post }) });"
    "  } catch (e) {}"
    "})";

static void window_object_cleared(WebKitScriptWorld *world, WebKitWebPage *page, WebKitFrame *frame,
                                  gpointer user_data) {
  WebKitWebProcessExtension *extension = user_data;
  JSCContext *context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  PostTarget *target = g_new0(PostTarget, 1);
  target->extension = extension;
  target->page_id = webkit_web_page_get_id(page);
  target->frame = g_object_ref(frame);
  JSCValue *post = jsc_value_new_function(context, NULL, G_CALLBACK(post_message), target, post_target_free,
                                          G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  JSCValue *installer = jsc_context_evaluate(context, kInstaller, -1);
  if (installer && jsc_value_is_function(installer)) {
    JSCValue *result = jsc_value_function_call(installer, JSC_TYPE_VALUE, post, G_TYPE_NONE);
    g_clear_object(&result);
  }
  g_clear_object(&installer);
  g_clear_object(&post);
  g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_process_extension_initialize(WebKitWebProcessExtension *extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(window_object_cleared),
                   extension);
}
