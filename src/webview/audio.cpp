// A page's sound: WebKit mutes a view's media as a whole.
#include "webview/internal.h"

namespace quorvel::webview {

base::Status WebView::set_muted(bool muted) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  webkit_web_view_set_is_muted(inner_->view.get(), muted ? TRUE : FALSE);
  return {};
}

bool WebView::is_muted() const { return webkit_web_view_get_is_muted(inner_->view.get()) == TRUE; }

}  // namespace quorvel::webview
