// The desktop clipboard of the default display, as plain text. On X11 the text is served by this process,
// so it stays available as long as the browser runs (or a clipboard manager takes it over).
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace quorvel::webview {

// Replaces the clipboard's contents with `text`. Main thread only; fails without a display.
base::Status set_clipboard_text(const std::string& text);
// Reads the clipboard's text; `done` runs on the main thread with the text or the error.
void read_clipboard_text(std::function<void(base::Result<std::string>)> done);

}  // namespace quorvel::webview
