#include "library/clipboard.h"

#include <gdk/gdk.h>

namespace quorvel::library {

bool copy_text_to_clipboard(const std::string& text) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return false;
  gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
  return true;
}

}  // namespace quorvel::library
