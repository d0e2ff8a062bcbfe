// Keys the engine hands to GTK's own bindings. The engine reads what a key means in an editable field by
// forwarding it to a GtkTextView of its own that is never shown, and that view's F7 binding
// ("toggle-cursor-visible") hides its cursor while its blink timer still runs: the timer's next tick
// aborts the process on GTK's assertion that the cursor is visible. No text view of ours exists, so the
// binding is made to do nothing for every text view of the process; F7 still reaches the page as a key.
#include "webview/internal.h"

namespace quorvel::webview {
namespace {

void keep_cursor_visible(GtkTextView*) {}

}  // namespace

void disarm_engine_key_bindings() {
  static bool done = false;
  if (done) return;
  done = true;
  // The class must exist before its signal can be found by name.
  gpointer klass = g_type_class_ref(GTK_TYPE_TEXT_VIEW);
  g_signal_override_class_handler("toggle-cursor-visible", GTK_TYPE_TEXT_VIEW, G_CALLBACK(keep_cursor_visible));
  g_type_class_unref(klass);
}

}  // namespace quorvel::webview
