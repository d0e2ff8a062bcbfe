// The engine objects behind the host's handles, for the shell's window glue and for tests that must
// reach the engine directly (settings of the web view, the GTK window). Includes GTK and WebKit headers:
// code above the host outside the window glue uses web_view.h and host.h only.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "webview/host.h"
#include "webview/web_view.h"

namespace quorvel::webview::native {

WebKitWebView* web_view(const WebView& view);
GtkWindow* window(const Window& window);
// The content view: a GtkFixed in which web views are placed.
GtkFixed* content_view(const Window& window);
WebKitNetworkSession* session(const DataStore& store);

}  // namespace quorvel::webview::native
