// Access to the engine objects behind the host's handles (see native.h).
#include "webview/native.h"

#include "webview/internal.h"

namespace quorvel::webview::native {

WebKitWebView* web_view(const WebView& view) { return view.inner().view.get(); }
GtkWindow* window(const Window& w) { return w.impl()->window ? GTK_WINDOW(w.impl()->window) : nullptr; }
GtkWidget* content_view(const Window& w) { return w.impl()->fixed; }
WebKitNetworkSession* session(const DataStore& store) { return store.impl()->session.get(); }

}  // namespace quorvel::webview::native
