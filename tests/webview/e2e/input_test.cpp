// Real input under Xvfb: the extra mouse buttons go back and forward unless the page cancels them, the
// window's key interceptor sees keys before the page can swallow them, a right click shows the context
// menu that the view's policy leaves, a page's print request opens the dialog only on the user's press, and
// a file input opens the engine's file chooser.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtk/gtkunixprint.h>

#include "e2e_support.h"
#include "webview/context_menu.h"

// After the test headers: Xlib defines macros (None, Status, Bool) that clash with them.
#include <gdk/x11/gdkx.h>
#undef Status
#undef None

namespace quorvel::webview::test {
namespace {

// XTest, loaded at run time (its headers are not needed for three calls).
struct XTest {
  using Button = int (*)(Display*, unsigned, int, unsigned long);
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  using Key = int (*)(Display*, unsigned, int, unsigned long);
  Button button = nullptr;
  Motion motion = nullptr;
  Key key = nullptr;
  XTest() {
    void* lib = dlopen("libXtst.so.6", RTLD_NOW);
    if (!lib) return;
    button = reinterpret_cast<Button>(dlsym(lib, "XTestFakeButtonEvent"));
    motion = reinterpret_cast<Motion>(dlsym(lib, "XTestFakeMotionEvent"));
    key = reinterpret_cast<Key>(dlsym(lib, "XTestFakeKeyEvent"));
  }
  bool ok() const { return button && motion && key; }
};

class InputTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "needs an X11 display";
    if (!xtest_.ok()) GTEST_SKIP() << "needs libXtst";
    // The display is this test's own: once the window is viewable, input at its points reaches it.
    ASSERT_TRUE(wait_until([&] {
      XWindowAttributes a;
      return XGetWindowAttributes(dpy(), xid(), &a) && a.map_state == IsViewable;
    }));
  }
  ::Window xid() { return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(native::window(window())))); }
  Display* dpy() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

  // Moves the pointer to a point of a view, in root coordinates.
  void point_at(WebView& view, double x, double y) {
    GtkWidget* w = GTK_WIDGET(native::web_view(view));
    GtkNative* nat = gtk_widget_get_native(w);
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
    ASSERT_TRUE(gtk_widget_compute_point(w, GTK_WIDGET(nat), &in, &out));
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(nat, &sx, &sy);
    ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(nat));
    XRaiseWindow(dpy(), xid);
    XSync(dpy(), False);
    int rx = 0, ry = 0;
    ::Window child;
    XTranslateCoordinates(dpy(), xid, DefaultRootWindow(dpy()), static_cast<int>(out.x + sx),
                          static_cast<int>(out.y + sy), &rx, &ry, &child);
    xtest_.motion(dpy(), -1, rx, ry, 0);
    XFlush(dpy());
  }
  void click(unsigned button) {
    xtest_.button(dpy(), button, True, 0);
    xtest_.button(dpy(), button, False, 0);
    XFlush(dpy());
  }
  void key(unsigned keysym, bool ctrl) {
    unsigned ctrl_code = XKeysymToKeycode(dpy(), XK_Control_L);
    unsigned code = XKeysymToKeycode(dpy(), keysym);
    if (ctrl) xtest_.key(dpy(), ctrl_code, True, 0);
    xtest_.key(dpy(), code, True, 0);
    xtest_.key(dpy(), code, False, 0);
    if (ctrl) xtest_.key(dpy(), ctrl_code, False, 0);
    XFlush(dpy());
  }

  XTest xtest_;
};

TEST_F(InputTest, BackAndForwardButtonsNavigateUnlessCancelled) {
  server_.route("/one", {.body = page("One")});
  server_.route("/two", {.body = page("Two", "<script>let cancel = false; addEventListener('mouseup', e => {"
                                              " window.seen = (window.seen || '') + e.button + (e.isTrusted ? 't' : 'u');"
                                              " if (cancel) e.preventDefault(); });</script>")});
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_bounds({LogicalPoint{0, 0}, LogicalSize{400, 300}})
      .set_url(server_.url("/one"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  ev.list.clear();
  ASSERT_TRUE(view.load_url_with_headers(server_.url("/two")));
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  eval(view, "cancel = true; 1");
  point_at(view, 100, 100);
  click(8);
  ASSERT_TRUE(wait_until([&] { return eval(view, "window.seen || ''") == "\"3u\""; }));
  EXPECT_EQ(*view.url(), server_.url("/two"));  // cancelled: stays
  eval(view, "cancel = false; 1");
  click(8);
  ASSERT_TRUE(wait_until([&] { return *view.url() == server_.url("/one"); }));
  point_at(view, 120, 100);
  click(9);
  ASSERT_TRUE(wait_until([&] { return *view.url() == server_.url("/two"); }));
}

TEST_F(InputTest, KeyInterceptorSeesReservedKeysBeforeThePage) {
  Events ev;
  std::vector<std::string> keys;
  window().set_key_interceptor([&](const KeyStroke& k) {
    if (k.ctrl && k.name == "t") {
      keys.push_back("ctrl+t");
      return true;
    }
    return false;
  });
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_bounds({LogicalPoint{0, 0}, LogicalSize{400, 300}})
      .set_html(page("Keys", "<script>addEventListener('keydown', e => { e.preventDefault();"
                             " (window.got = window.got || []).push(e.key); }, true);</script>"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  window().present();
  ASSERT_TRUE(view.focus());
  // The page has the keyboard once the click has reached it.
  point_at(view, 50, 50);
  click(1);
  ASSERT_TRUE(wait_until([&] { return eval(view, "document.hasFocus()") == "true"; }));
  key(XK_t, true);
  key(XK_a, false);
  bool typed = wait_until([&] { return eval(view, "(window.got || []).includes('a')") == "true"; });
  ASSERT_TRUE(typed);
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.back(), "ctrl+t");
  // The page saw the Control key itself and "a", never the "t" of Ctrl+T.
  EXPECT_EQ(eval(view, "window.got.includes('t') || window.got.includes('T')"), "false");
  EXPECT_EQ(eval(view, "window.got.includes('Control')"), "true");
}

// The menu as it is about to show, seen by a handler connected after the host's.
struct SeenMenu {
  int calls = 0;
  std::vector<int> actions;
  GAction* new_tab = nullptr;  // the custom item's action, kept
  ~SeenMenu() {
    if (new_tab) g_object_unref(new_tab);
  }
  static gboolean record(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer data) {
    auto* seen = static_cast<SeenMenu*>(data);
    ++seen->calls;
    seen->actions.clear();
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      if (webkit_context_menu_item_is_separator(item)) continue;
      auto action = webkit_context_menu_item_get_stock_action(item);
      seen->actions.push_back(action);
      if (action == WEBKIT_CONTEXT_MENU_ACTION_CUSTOM && !seen->new_tab)
        seen->new_tab = G_ACTION(g_object_ref(webkit_context_menu_item_get_gaction(item)));
    }
    return FALSE;
  }
  bool has(int action) const { return std::find(actions.begin(), actions.end(), action) != actions.end(); }
};

// The popover menu the engine shows over a view, if one is showing.
GtkWidget* shown_menu(WebView& view) {
  for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(native::web_view(view))); c; c = gtk_widget_get_next_sibling(c))
    if (GTK_IS_POPOVER(c) && gtk_widget_get_visible(c)) return c;
  return nullptr;
}

TEST_F(InputTest, RightClickShowsWhatTheViewsMenuPolicyLeaves) {
  Events page_ev, chrome_ev;
  std::vector<std::string> opened;
  WebViewBuilder pb;
  pb.set_load_event_handler(page_ev.handler())
      .set_bounds({LogicalPoint{0, 0}, LogicalSize{400, 300}})
      .set_open_link_in_new_tab_handler([&](const std::string& url) { opened.push_back(url); })
      .set_html(page("Links", "<a href='http://127.0.0.1:9/next' style='display:block;font-size:60px'>next page</a>"
                              "<a href='mailto:someone@example.com' style='display:block;font-size:60px'>mail</a>"));
  WebView page_view = build(pb);
  WebViewBuilder cb;
  cb.set_load_event_handler(chrome_ev.handler())
      .set_bounds({LogicalPoint{400, 0}, LogicalSize{400, 300}})
      .set_context_menu(ContextMenu::EditingOnly)
      .set_html(page("Chrome", "<p style='font-size:60px;margin:0'>Text</p>"
                               "<input id=f value='typed' style='font-size:40px;width:380px'>"));
  WebView chrome_view = build(cb);
  ASSERT_TRUE(wait_until([&] { return page_ev.has(2) && chrome_ev.has(2); }));
  SeenMenu on_page, on_chrome;
  g_signal_connect(native::web_view(page_view), "context-menu", G_CALLBACK(SeenMenu::record), &on_page);
  g_signal_connect(native::web_view(chrome_view), "context-menu", G_CALLBACK(SeenMenu::record), &on_chrome);
  auto right_click = [&](WebView& view, double x, double y) {
    point_at(view, x, y);
    settle(std::chrono::milliseconds(150));
    click(3);
  };
  auto close_menu = [&](WebView& view) {
    if (GtkWidget* menu = shown_menu(view)) gtk_popover_popdown(GTK_POPOVER(menu));
    settle(std::chrono::milliseconds(150));
  };

  // A web link: the new-tab item in place of the engine's new-window one; choosing it hands the link over.
  right_click(page_view, 60, 35);
  ASSERT_TRUE(wait_until([&] { return on_page.calls == 1 && shown_menu(page_view) != nullptr; }, std::chrono::seconds(20)));
  EXPECT_TRUE(on_page.has(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK));
  EXPECT_FALSE(on_page.has(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW));
  ASSERT_NE(on_page.new_tab, nullptr);
  g_action_activate(on_page.new_tab, nullptr);
  EXPECT_EQ(opened, std::vector<std::string>{"http://127.0.0.1:9/next"});
  close_menu(page_view);
  // A link no tab can open: neither item.
  right_click(page_view, 60, 105);
  ASSERT_TRUE(wait_until([&] { return on_page.calls == 2; }, std::chrono::seconds(20)));
  EXPECT_TRUE(on_page.has(WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD));
  EXPECT_FALSE(on_page.has(WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW));
  EXPECT_FALSE(on_page.has(WEBKIT_CONTEXT_MENU_ACTION_CUSTOM));
  close_menu(page_view);
  // The page itself keeps the engine's page items.
  right_click(page_view, 300, 250);
  ASSERT_TRUE(wait_until([&] { return on_page.calls == 3; }, std::chrono::seconds(20)));
  EXPECT_TRUE(on_page.has(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
  close_menu(page_view);

  // The editing-only view: nothing at all over its text, where the engine offers back, reload and stop...
  right_click(chrome_view, 60, 30);
  settle(std::chrono::milliseconds(1500));
  EXPECT_EQ(on_chrome.calls, 0);
  EXPECT_EQ(shown_menu(chrome_view), nullptr);
  // ...and only editing items over a field.
  right_click(chrome_view, 100, 100);
  ASSERT_TRUE(wait_until([&] { return on_chrome.calls == 1 && shown_menu(chrome_view) != nullptr; }, std::chrono::seconds(20)));
  EXPECT_TRUE(on_chrome.has(WEBKIT_CONTEXT_MENU_ACTION_PASTE));
  for (int action : on_chrome.actions)
    EXPECT_EQ(context_menu_item_fate(static_cast<WebKitContextMenuAction>(action), ContextMenu::EditingOnly, false),
              MenuItemFate::Keep)
        << action;
  close_menu(chrome_view);
}


// Watches for GTK's print dialog on a timer of the main loop, which keeps running inside the dialog's own
// loop: notes each dialog it sees and its parent, and cancels it.
struct PrintDialogWatch {
  std::vector<GtkWindow*> parents;  // the parent of each dialog seen
  guint timer = 0;
  PrintDialogWatch() {
    timer = g_timeout_add(50, [](gpointer data) -> gboolean {
      auto* self = static_cast<PrintDialogWatch*>(data);
      GListModel* tops = gtk_window_get_toplevels();
      for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
        auto* w = static_cast<GtkWidget*>(g_list_model_get_item(tops, i));
        if (GTK_IS_PRINT_UNIX_DIALOG(w) && gtk_widget_get_visible(w) && !g_object_get_data(G_OBJECT(w), "seen")) {
          g_object_set_data(G_OBJECT(w), "seen", GINT_TO_POINTER(1));
          self->parents.push_back(gtk_window_get_transient_for(GTK_WINDOW(w)));
          gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
        }
        g_object_unref(w);
      }
      return G_SOURCE_CONTINUE;
    }, this);
  }
  ~PrintDialogWatch() { g_source_remove(timer); }
};

// window.print() from script alone (on load, or again after the press was used) opens nothing; a click
// whose handler calls it opens the print dialog on the view's window, once.
TEST_F(InputTest, APagesPrintRequestOpensTheDialogOnlyOnTheUsersPress) {
  server_.route("/on-load", {.body = page("Load", "<script>print(); document.title = 'asked';</script>")});
  server_.route("/on-click", {.body = page("Click", "<button id=b style='position:fixed;left:0;top:0;width:400px;"
                                                    "height:300px' onclick='print(); window.asked = (window.asked || 0) + 1'>"
                                                    "Print</button>")});
  PrintDialogWatch watch;
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler())
      .set_bounds({LogicalPoint{0, 0}, LogicalSize{400, 300}})
      .set_url(server_.url("/on-load"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  ASSERT_TRUE(wait_until([&] { return eval(view, "document.title") == "\"asked\""; }));
  settle();
  EXPECT_TRUE(watch.parents.empty()) << "a dialog opened for a print request on load";

  ev.list.clear();
  ASSERT_TRUE(view.load_url_with_headers(server_.url("/on-click")));
  ASSERT_TRUE(wait_until([&] { return ev.has(2, server_.url("/on-click")); }));
  point_at(view, 200, 150);
  click(1);
  ASSERT_TRUE(wait_until([&] { return eval(view, "window.asked || 0") == "1"; }));
  ASSERT_TRUE(wait_until([&] { return !watch.parents.empty(); })) << "no dialog for a print request on a click";
  EXPECT_EQ(watch.parents[0], native::window(window()));

  // The click was used up: the same request from script, after the dialog closed, opens none.
  eval(view, "print(); 1");
  settle();
  EXPECT_EQ(watch.parents.size(), 1u);
}

// The open chooser of the last file chooser the engine showed, once it is on screen.
GtkFileChooser* shown_file_chooser() {
  GtkFileChooser* found = nullptr;
  GListModel* tops = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
    auto* w = static_cast<GtkWidget*>(g_list_model_get_item(tops, i));
    if (GTK_IS_FILE_CHOOSER(w) && GTK_IS_DIALOG(w) && gtk_widget_get_visible(w)) found = GTK_FILE_CHOOSER(w);
    g_object_unref(w);
  }
  return found;
}

// A file input clicked by the user opens the engine's own file chooser, for several files when the input
// takes several; a cancelled chooser hands the page no file.
TEST_F(InputTest, AFileInputOpensTheFileChooserAndACancelHandsThePageNothing) {
  server_.route("/files", {.body = page("Files", "<input id=f type=file multiple style='position:fixed;left:0;top:0;"
                                                 "width:400px;height:300px'><script>"
                                                 "f.addEventListener('change', () => { window.changed = true; });"
                                                 "f.addEventListener('cancel', () => { window.cancelled = (window.cancelled || 0) + 1; });"
                                                 "</script>")});
  Events ev;
  WebViewBuilder b;
  b.set_load_event_handler(ev.handler()).set_bounds({LogicalPoint{0, 0}, LogicalSize{400, 300}}).set_url(server_.url("/files"));
  WebView view = build(b);
  ASSERT_TRUE(wait_until([&] { return ev.has(2); }));
  point_at(view, 200, 150);
  click(1);
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(wait_until([&] { return (chooser = shown_file_chooser()) != nullptr; }, std::chrono::seconds(30)))
      << "no file chooser for the click";
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser)) << "the input takes several files";
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_TRUE(wait_until([&] { return eval(view, "window.cancelled || 0") == "1"; }, std::chrono::seconds(30)))
      << "the page hears of the cancel";
  EXPECT_EQ(eval(view, "f.files.length + ' ' + !!window.changed"), "\"0 false\"");
  EXPECT_TRUE(wait_until([&] { return shown_file_chooser() == nullptr; }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace quorvel::webview::test
