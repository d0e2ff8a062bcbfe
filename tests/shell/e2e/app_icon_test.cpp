// The product's icon as the application installs it: found by its name in the icon theme (the window
// manager's icon and the About box's logo are looked up that way), and the About box names it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/core/app_window.h"
#include "webview/native.h"

namespace quorvel::shell {
namespace {

TEST(AppIcon, TheIconThemeFindsTheProductsIconForTheWindowAndTheAboutBox) {
  auto app = Application::start();
  ASSERT_TRUE(app) << app.error().to_string();
  GdkDisplay* display = gdk_display_get_default();
  if (!display) GTEST_SKIP() << "needs a display";
  const std::string name(kIconName);
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  EXPECT_TRUE(gtk_icon_theme_has_icon(theme, name.c_str()));
  GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(theme, name.c_str(), nullptr, 256, 1, GTK_TEXT_DIR_NONE,
                                                      GtkIconLookupFlags(0));
  ASSERT_NE(icon, nullptr);
  EXPECT_STREQ(gtk_icon_paintable_get_icon_name(icon), name.c_str()) << "not GTK's missing-image stand-in";
  g_object_unref(icon);
  EXPECT_STREQ(gtk_window_get_default_icon_name(), name.c_str());

  auto window = webview::Window::create({.title = "Quorvel", .width = 600, .height = 500, .visible = true,
                                         .application = app->gtk()});
  ASSERT_TRUE(window) << window.error().to_string();
  show_about_dialog(*window);
  GtkAboutDialog* about = nullptr;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !about; ++i) {
    GObject* w = G_OBJECT(g_list_model_get_item(toplevels, i));
    if (GTK_IS_ABOUT_DIALOG(w)) about = GTK_ABOUT_DIALOG(w);
    g_object_unref(w);
  }
  ASSERT_NE(about, nullptr);
  EXPECT_STREQ(gtk_about_dialog_get_logo_icon_name(about), name.c_str());
  gtk_window_destroy(GTK_WINDOW(about));
}

}  // namespace
}  // namespace quorvel::shell
