#include "webview/clipboard.h"

#include <memory>

#include "webview/internal.h"

namespace quorvel::webview {
namespace {

GdkClipboard* default_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_display_get_clipboard(display) : nullptr;
}

}  // namespace

base::Status set_clipboard_text(const std::string& text) {
  if (!on_main_thread()) return base::fail(not_main_thread_error());
  GdkClipboard* clipboard = default_clipboard();
  if (!clipboard) return base::fail("no display for the clipboard");
  gdk_clipboard_set_text(clipboard, text.c_str());
  return {};
}

void read_clipboard_text(std::function<void(base::Result<std::string>)> done) {
  GdkClipboard* clipboard = default_clipboard();
  if (!clipboard) {
    done(base::fail("no display for the clipboard"));
    return;
  }
  auto* holder = new std::function<void(base::Result<std::string>)>(std::move(done));
  gdk_clipboard_read_text_async(
      clipboard, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(base::Result<std::string>)>> cb(
            static_cast<std::function<void(base::Result<std::string>)>*>(data));
        GError* error = nullptr;
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, &error);
        if (!text) {
          std::string why = error ? error->message : "the clipboard holds no text";
          if (error) g_error_free(error);
          (*cb)(base::fail("could not read the clipboard: " + why));
          return;
        }
        std::string out(text);
        g_free(text);
        (*cb)(std::move(out));
      },
      holder);
}

}  // namespace quorvel::webview
