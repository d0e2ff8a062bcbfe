// Menus and lists that open over a view (the page's and a link's menu, a list's choices) are windows of
// their own whose shadow, rounded corners and border are drawn see-through. A display without a
// compositing manager cannot show see-through pixels: they come out black, a black frame around every
// menu. There the menus are drawn without a shadow, with square corners and an opaque border, so the
// window holds nothing but the menu.
#include "webview/internal.h"

namespace quorvel::webview {

void style_popups_for_display() {
  static bool installed = false;
  GdkDisplay* display = gdk_display_get_default();
  if (installed || !display || gdk_display_is_composited(display)) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  static constexpr char kCss[] =
      "popover.background > contents, popover.background > arrow {"
      " box-shadow: none; border-radius: 0; border-color: shade(@theme_bg_color, 0.75); }";
  gtk_css_provider_load_from_data(provider, kCss, -1);
  // Kept for the life of the process.
  gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace quorvel::webview
