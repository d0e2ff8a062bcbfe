/*
 * Sets up the GTK application, its menu bar and main loop, and offers window helpers for content
 * size, the about dialog, the dark preference and editing commands. Application::start must
 * succeed first, since it registers the application and the icons; install_menu then adds the
 * actions and builds the bar, and run blocks until quit. GTK callbacks receive a raw pointer to
 * the shared Impl, so that object has to live as long as the signals can fire. Size following
 * works on its own, with its state attached to the content widget.
 */
#include "shell/core/app_window.h"

#include <utility>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "chrome/locale.h"
#include "webview/native.h"

#ifndef QUORVEL_VERSION
#define QUORVEL_VERSION "0.0.0"
#endif

// Defined by the compiled icon resources; C linkage keeps the name unmangled so that it links.
extern "C" GResource* quorvel_icons_get_resource(void);

namespace quorvel::shell {

struct Application::Impl {
  GtkApplication* app = nullptr;
  // One menu bar for the process: a window shows the model it got at its start, so a new language
  // changes this model's items rather than giving the application another.
  GMenu* menubar = nullptr;
  MenuActions actions;
  std::function<void()> at_start;
  // Either pointer may be null: start() can fail before a menu bar exists.
  ~Impl() {
    if (menubar) g_object_unref(menubar);
    if (app) g_object_unref(app);
  }
};

namespace {

void on_action(GSimpleAction* action, GVariant*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  std::string_view name = g_action_get_name(G_ACTION(action));
  // A callback that was not supplied is empty and its action does nothing.
  if (name == "quit" && impl->actions.quit) impl->actions.quit();
  if (name == "hide" && impl->actions.hide) impl->actions.hide();
  if (name == "about" && impl->actions.about) impl->actions.about();
}

void on_edit_action(GSimpleAction* action, GVariant*, gpointer data) {
  auto* impl = static_cast<Application::Impl*>(data);
  GtkWindow* win = gtk_application_get_active_window(impl->app);
  if (!win) return;
  // Focus may sit on a widget inside the web view, so the search climbs through the parents. When
  // it finds no web view, as with focus in a GTK text field, the action does nothing.
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(win));
  while (focus && !WEBKIT_IS_WEB_VIEW(focus)) focus = gtk_widget_get_parent(focus);
  if (!focus) return;
  std::string_view name = g_action_get_name(G_ACTION(action));
  // Select All is the fallback for every other name, so an action added to `kEditActions` needs
  // its own branch here.
  const char* command = name == "undo"   ? WEBKIT_EDITING_COMMAND_UNDO
                        : name == "redo" ? WEBKIT_EDITING_COMMAND_REDO
                        : name == "cut"  ? WEBKIT_EDITING_COMMAND_CUT
                        : name == "copy" ? WEBKIT_EDITING_COMMAND_COPY
                        : name == "paste" ? WEBKIT_EDITING_COMMAND_PASTE
                                          : WEBKIT_EDITING_COMMAND_SELECT_ALL;
  webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), command);
}

void add_item(GMenu* menu, std::string_view label, const char* action) {
  // The label is translated when the item is added, so a new language shows only after
  // rebuild_menu().
  g_menu_append(menu, chrome::tr(label).c_str(), action);
}

}  // namespace

base::Result<Application> Application::start() {
  auto impl = std::make_shared<Impl>();
  // NON_UNIQUE lets several processes run under the same id, each its own application, without
  // handing activation to the first.
  impl->app = gtk_application_new(std::string(kApplicationId).c_str(), G_APPLICATION_NON_UNIQUE);
  GError* error = nullptr;
  // Registering emits "startup", in which GTK initialises itself; the display lookup below depends
  // on that.
  if (!g_application_register(G_APPLICATION(impl->app), nullptr, &error)) {
    // The text is copied before g_clear_error frees it.
    std::string message = error ? error->message : "unknown error";
    g_clear_error(&error);
    return base::fail("could not start the application: " + message);
  }
  // The icon bundle has to be registered before the theme can find anything under its path.
  g_resources_register(quorvel_icons_get_resource());
  if (GdkDisplay* display = gdk_display_get_default()) {
    gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), "/app/quorvel/browser/icons");
  }
  gtk_window_set_default_icon_name(std::string(kIconName).c_str());
  g_set_application_name("Quorvel");
  return Application(impl);
}

GtkApplication* Application::gtk() const { return impl_->app; }

void Application::install_menu(MenuActions actions) {
  impl_->actions = std::move(actions);
  // These names must match the tests in on_action and the "app." names used in rebuild_menu().
  static const char* kAppActions[] = {"quit", "hide", "about"};
  for (const char* name : kAppActions) {
    GSimpleAction* a = g_simple_action_new(name, nullptr);
    // The handler reads the callbacks from the Impl at each activation, so they are already stored
    // above.
    g_signal_connect(a, "activate", G_CALLBACK(on_action), impl_.get());
    g_action_map_add_action(G_ACTION_MAP(impl_->app), G_ACTION(a));
    // The action map holds its own reference, so the one from g_simple_action_new is given up.
    g_object_unref(a);
  }
  static const char* kEditActions[] = {"undo", "redo", "cut", "copy", "paste", "select-all"};
  for (const char* name : kEditActions) {
    GSimpleAction* a = g_simple_action_new(name, nullptr);
    g_signal_connect(a, "activate", G_CALLBACK(on_edit_action), impl_.get());
    g_action_map_add_action(G_ACTION_MAP(impl_->app), G_ACTION(a));
    g_object_unref(a);
  }
  // Only Quit has an application accelerator: those run before a focused web view sees the key, so Edit
  // accelerators would take Ctrl+C/V/Z away from pages; the web views handle those keys themselves.
  const char* quit_keys[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(impl_->app, "app.quit", quit_keys);
  rebuild_menu();
}

void Application::rebuild_menu() {
  bool first = impl_->menubar == nullptr;
  if (first) impl_->menubar = g_menu_new();
  GMenu* bar = impl_->menubar;
  // Emptying the same model and filling it again lets windows that already show it follow the
  // change.
  g_menu_remove_all(bar);
  GMenu* app_menu = g_menu_new();
  GMenu* about = g_menu_new();
  add_item(about, "About Quorvel", "app.about");
  GMenu* window = g_menu_new();
  add_item(window, "Hide Quorvel", "app.hide");
  add_item(window, "Quit Quorvel", "app.quit");
  // Each section is shown as a group of its own, which sets About apart from Hide and Quit.
  g_menu_append_section(app_menu, nullptr, G_MENU_MODEL(about));
  g_menu_append_section(app_menu, nullptr, G_MENU_MODEL(window));
  g_menu_append_submenu(bar, "Quorvel", G_MENU_MODEL(app_menu));
  GMenu* edit = g_menu_new();
  GMenu* history = g_menu_new();
  add_item(history, "Undo", "app.undo");
  add_item(history, "Redo", "app.redo");
  GMenu* clip = g_menu_new();
  add_item(clip, "Cut", "app.cut");
  add_item(clip, "Copy", "app.copy");
  add_item(clip, "Paste", "app.paste");
  add_item(clip, "Select All", "app.select-all");
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(history));
  g_menu_append_section(edit, nullptr, G_MENU_MODEL(clip));
  g_menu_append_submenu(bar, chrome::tr("Edit").c_str(), G_MENU_MODEL(edit));
  // Set once, after the first fill; later rebuilds change the model the application already has.
  if (first) gtk_application_set_menubar(impl_->app, G_MENU_MODEL(bar));
  // The parent menus hold their own references. `bar` is left out because Impl owns it and
  // releases it in its destructor.
  for (GMenu* m : {app_menu, about, window, edit, history, clip}) g_object_unref(m);
}

int Application::run(std::function<void()> at_start) {
  // Everything is built before the loop runs; activation, the loop's first event, has only `at_start` left.
  impl_->at_start = std::move(at_start);
  g_signal_connect(impl_->app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* impl = static_cast<Application::Impl*>(data);
                     // std::exchange empties the stored function before it is called, so a second
                     // activation does not start things twice.
                     if (auto at_start = std::exchange(impl->at_start, {})) at_start();
                   }),
                   impl_.get());
  // The hold keeps the loop running even with no window open; it is not released, so quit() is
  // what ends the run.
  g_application_hold(G_APPLICATION(impl_->app));
  // No arguments are passed, so GApplication does not try to parse the browser's command line.
  int status = g_application_run(G_APPLICATION(impl_->app), 0, nullptr);
  return status;
}

void Application::quit() { g_application_quit(G_APPLICATION(impl_->app)); }

namespace {

// The content's size is read at frames, but only for a few frames after something that can change it (the
// surface's new size, a change of the window's state, the content shown): a tick callback that stayed would
// keep the window's frame clock running at the display's rate for the whole run.
constexpr int kStillFramesToStop = 10;

struct ContentFollow {
  std::function<void(int, int)> changed;
  GtkWidget* content = nullptr;
  // -1 matches no real size, so the first positive size is always reported.
  int width = -1, height = -1;
  // 0 means that no callback is installed; follow_for_a_while relies on this to avoid adding a
  // second.
  guint tick = 0;
  int still = 0;
};

gboolean follow_frame(GtkWidget* widget, GdkFrameClock*, gpointer data) {
  auto* f = static_cast<ContentFollow*>(data);
  int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
  // A zero size, as before the first layout, is not reported and counts as a still frame.
  if (w > 0 && h > 0 && (w != f->width || h != f->height)) {
    f->width = w;
    f->height = h;
    // A resize from 800x600 to 1024x600 is reported once and restarts the count; the tenth
    // unchanged frame after it stops the callback.
    f->still = 0;
    f->changed(w, h);
    return G_SOURCE_CONTINUE;
  }
  if (++f->still < kStillFramesToStop) return G_SOURCE_CONTINUE;
  // Cleared because returning G_SOURCE_REMOVE drops the callback, and a later change must be able
  // to add a new one.
  f->tick = 0;
  return G_SOURCE_REMOVE;
}

constexpr const char* kFollowKey = "quorvel-content-follow";

void follow_for_a_while(gpointer content) {
  auto* f = static_cast<ContentFollow*>(g_object_get_data(G_OBJECT(content), kFollowKey));
  if (!f) return;
  // A callback that is already running just gets its full count of frames again.
  f->still = 0;
  if (f->tick == 0) f->tick = gtk_widget_add_tick_callback(f->content, follow_frame, f, nullptr);
}

// These three only adapt signals with different arguments; the size is not taken from them but
// read at the next frames.
void on_state_change(GObject*, GParamSpec*, gpointer content) { follow_for_a_while(content); }
void on_surface_layout(GdkSurface*, int, int, gpointer content) { follow_for_a_while(content); }
void on_content_map(GtkWidget* content, gpointer) { follow_for_a_while(content); }

// Every handler below is connected with the content as its object: it goes when the content goes.
void follow_surface(GtkWidget* top, gpointer content) {
  // A GTK window has a surface only while it is realized, hence the test for null.
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(top)))
    g_signal_connect_object(surface, "layout", G_CALLBACK(on_surface_layout), content, GConnectFlags(0));
}

}  // namespace

void follow_content_size(webview::Window& window, std::function<void(int, int)> changed) {
  GtkWidget* content = GTK_WIDGET(webview::native::content_view(window));
  GtkWidget* top = GTK_WIDGET(webview::native::window(window));
  // The content widget owns the record and deletes it when its data is cleared, so the raw pointer
  // in the callbacks depends on the widget.
  g_object_set_data_full(G_OBJECT(content), kFollowKey, new ContentFollow{std::move(changed), content},
                         +[](gpointer data) { delete static_cast<ContentFollow*>(data); });
  for (const char* property : {"notify::default-width", "notify::default-height", "notify::maximized", "notify::fullscreened"})
    g_signal_connect_object(top, property, G_CALLBACK(on_state_change), content, GConnectFlags(0));
  // The content is itself the emitter here, so a plain connection ends with it.
  g_signal_connect(content, "map", G_CALLBACK(on_content_map), nullptr);
  // A realized window already has its surface; otherwise connecting to it waits for "realize".
  if (gtk_widget_get_realized(top)) follow_surface(top, content);
  else g_signal_connect_object(top, "realize", G_CALLBACK(follow_surface), content, GConnectFlags(0));
  // Starts the first measurement, so `changed` gets the initial size at a coming frame and not
  // during this call.
  follow_for_a_while(content);
}

void show_about_dialog(webview::Window& parent) {
  // The arguments are property names and values ended by a null; the temporary strings live until
  // the call returns.
  gtk_show_about_dialog(webview::native::window(parent), "program-name", "Quorvel", "version", QUORVEL_VERSION,
                        "logo-icon-name", std::string(kIconName).c_str(), "comments",
                        chrome::tr("A browser that reads how the pages you open were made.").c_str(), nullptr);
}

bool prefers_dark() {
  GtkSettings* settings = gtk_settings_get_default();
  // GTK gives no settings object without a display; the answer is then light.
  if (!settings) return false;
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

void watch_dark_preference(std::function<void(bool dark)> changed) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  // Allocated on the heap because the signal outlives this call; the destroy notify deletes it
  // with the connection. It is called only on changes, so read the starting value with
  // prefers_dark().
  auto* fn = new std::function<void(bool)>(std::move(changed));
  g_signal_connect_data(
      settings, "notify::gtk-application-prefer-dark-theme",
      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { (*static_cast<std::function<void(bool)>*>(data))(prefers_dark()); }),
      fn, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
      GConnectFlags(0));
}

void run_editing_command(webview::Window& window, std::string_view command) {
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(webview::native::window(window)));
  while (focus && !WEBKIT_IS_WEB_VIEW(focus)) focus = gtk_widget_get_parent(focus);
  // The command goes to WebKit under the name it was given, with no mapping as in on_edit_action.
  // The copy adds the terminating null that a string_view may lack.
  if (focus) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), std::string(command).c_str());
}

}  // namespace quorvel::shell
