// Trusted key strokes into a page view of the headless browser, sent through the X server's XTest
// extension on the browser's own display, so the page sees trusted keydown, keypress, input and keyup
// events and the engine runs each key's own default action (focus moves on Tab, Backspace deletes).
// Keys reach the window with the X focus: on a display of our own the view's window takes it first. A
// character the keyboard map lacks goes out on a spare key code mapped to it; those are few, so a long
// text of unusual characters goes in several calls. Main thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "agent/host.h"
#include "webview/web_view.h"

namespace quorvel::shell {

struct NativeKeysResult {
  bool applied = false;  // false: the view cannot take keys now (no window, hidden, not X11, no XTest)
  size_t sent = 0;       // the strokes sent, from the first
  size_t releases = 0;   // the key releases among them, modifiers included
};

// The X keysym name of a named key of the press tool ("Enter" is "Return"), or nullptr.
const char* x_keysym_name(std::string_view named);

NativeKeysResult native_keys_in_view(webview::WebView& view, const std::vector<agent::AgentHost::KeyStroke>& strokes);

}  // namespace quorvel::shell
