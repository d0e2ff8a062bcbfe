// Trusted key strokes into a page view of the headless browser, sent through the X server's XTest
// extension on the browser's own display, so the page sees trusted keydown, keypress, input and keyup
// events and the engine runs each key's own default action (focus moves on Tab, Backspace deletes).
// Keys reach the window with the X focus: on a display of our own the view's window takes it first. A
// character the keyboard map lacks goes out on a spare key code mapped to it; those are few, so a long
// text of unusual characters goes in several calls, as does a long one. Main thread only.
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

// Puts a run of text in where the view's focus is through the engine's own text input, as an input method
// commits text: trusted "beforeinput" and "input" events in the page, no key events. False when the view
// cannot take input now.
bool native_text_in_view(webview::WebView& view, const std::string& text);

// Ends a typing call: keys of ours that have not reached the view's window yet are dropped there, so
// none of them lands after the call has answered.
void end_native_keys(webview::WebView& view);

}  // namespace quorvel::shell
