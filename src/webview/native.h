// The engine objects behind the host's handles, for the shell's window glue and for tests that must
// reach the engine directly (settings of the web view, the GTK window). Includes GTK and WebKit headers:
// code above the host outside the window glue uses web_view.h and host.h only.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <functional>

#include "webview/host.h"
#include "webview/web_view.h"

namespace quorvel::webview::native {

WebKitWebView* web_view(const WebView& view);
GtkWindow* window(const Window& window);
// The content view in which web views are placed by their frames (frame_box.h).
GtkWidget* content_view(const Window& window);
WebKitNetworkSession* session(const DataStore& store);

// The print settings that every print dialog starts from (the user's last choices); main thread only.
GtkPrintSettings* shared_print_settings();

// Prints the view's page to a PDF file with the given margins, without a dialog and without touching the
// shared print settings: for tests. `done` is called on the main thread once the file is written (or the
// printout failed), never after the view is dropped. Main thread only.
base::Status print_to_pdf(const WebView& view, const std::filesystem::path& file, const PageMargins& margins,
                          std::function<void(base::Status)> done);

}  // namespace quorvel::webview::native
