// Window moves started from the chrome. The chrome asks for a drag right after a press on its top bar;
// GTK needs that press (device, button, position, time) to start the move, so the chrome view's presses
// are recorded as they pass.
#pragma once

#include "webview/web_view.h"

typedef struct _GtkWindow GtkWindow;

namespace quorvel::shell {

// Records every button press on the view, and forgets it at its release (main thread; the view's life).
void record_chrome_presses(webview::WebView& chrome);

// Starts a move of `window` from the press still held on the chrome. Without one it prints a warning and
// does nothing; without a window manager the request is ignored by the display. Main thread only.
bool begin_window_drag(GtkWindow* window);

}  // namespace quorvel::shell
