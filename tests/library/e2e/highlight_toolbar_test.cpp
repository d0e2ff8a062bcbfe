// The page's highlight bar in a real WebKitGTK view under Xvfb: a selection shows it after it settles,
// only a real click on an action posts the report, and the selections it may not offer show nothing.
// The clipboard helper and the map export dialog are checked on the same display.
#include <dlfcn.h>
#include <unistd.h>

#include "base/json.h"
#include "base/strings.h"
#include "library/clipboard.h"
#include "library/page_scripts.h"
#include "library/save_dialog.h"
#include "webview/e2e/e2e_support.h"

#include <gdk/x11/gdkx.h>
#undef Status
#undef None

namespace quorvel::webview::test {
namespace {

struct XTest {
  using Button = int (*)(Display*, unsigned, int, unsigned long);
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  Button button = nullptr;
  Motion motion = nullptr;
  XTest() {
    void* lib = dlopen("libXtst.so.6", RTLD_NOW);
    if (!lib) return;
    button = reinterpret_cast<Button>(dlsym(lib, "XTestFakeButtonEvent"));
    motion = reinterpret_cast<Motion>(dlsym(lib, "XTestFakeMotionEvent"));
  }
  bool ok() const { return button && motion; }
};

// Where the bar's host element is, and whether it shows.
constexpr const char* kBarBox =
    "(() => { const h = [...document.body.children].find(e => e.style && e.style.zIndex === '2147483647');"
    " if (!h || h.style.display === 'none') return 'hidden';"
    " const r = h.getBoundingClientRect(); return [r.left, r.top, r.width, r.height].join(','); })()";

std::string selecting(const std::string& id) {
  return "(() => { const r = document.createRange(); r.selectNodeContents(document.getElementById('" + id +
         "')); const s = getSelection(); s.removeAllRanges(); s.addRange(r); return 1; })()";
}

class HighlightBarTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "needs an X11 display";
    if (!xtest_.ok()) GTEST_SKIP() << "needs libXtst";
    std::string text4000(4000, 'w'), text4001(4001, 'w');
    server_.route("/article", {.body = page("Article", "<p id='p' style='margin-top:120px'>Plain words to quote.</p>"
                                                       "<textarea id='t'>typed text</textarea>"
                                                       "<p id='exact'>" + text4000 + "</p><p id='over'>" + text4001 +
                                                       "</p>")});
  }
  void TearDown() override {
    ViewTest::TearDown();
  }
  Display* dpy() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
  // The bar as page views get it: its send statement filled in.
  static std::string bar_script() {
    return base::replace_all(library::highlight_toolbar_script(), "/*@SEND@*/",
                             "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify(record));");
  }
  WebView open_article(std::vector<IpcRequest>& got, Events& ev) {
    WebViewBuilder b;
    b.set_ipc_handler([&got](const IpcRequest& r) { got.push_back(r); })
        .set_load_event_handler(ev.handler())
        .add_user_script({bar_script(), true, ""})
        .set_url(server_.url("/article"));
    WebView view = build(b);
    EXPECT_TRUE(wait_until([&] { return ev.has(2); }));
    return view;
  }
  std::string bar(WebView& view) { return eval(view, kBarBox); }
  bool bar_shows(WebView& view) {
    return wait_until([&] { return bar(view) != "\"hidden\""; }, std::chrono::seconds(10));
  }
  void click_view_at(WebView& view, double x, double y) {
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
    xtest_.button(dpy(), 1, True, 0);
    xtest_.button(dpy(), 1, False, 0);
    XFlush(dpy());
  }

  XTest xtest_;
};

TEST_F(HighlightBarTest, ARealClickOnAnActionPostsTheSelection) {
  std::vector<IpcRequest> got;
  Events ev;
  WebView view = open_article(got, ev);
  eval(view, selecting("p"));
  ASSERT_TRUE(bar_shows(view));
  settle(std::chrono::milliseconds(300));
  EXPECT_TRUE(got.empty());  // nothing leaves the page on selection alone

  auto box = base::json::parse("[" + bar(view).substr(1, bar(view).size() - 2) + "]");
  double left = box[0], top = box[1];
  click_view_at(view, left + 20, top + box[3].get<double>() / 2);  // the first button: Explain
  ASSERT_TRUE(wait_until([&] { return !got.empty(); }));
  EXPECT_EQ(got.size(), 1u);
  auto report = base::json::parse(got[0].body);
  EXPECT_EQ(report, base::json({{"kind", "highlight"}, {"url", server_.url("/article")},
                                {"text", "Plain words to quote."}, {"action", "explain"}}));
  EXPECT_TRUE(got[0].main_frame);
  EXPECT_EQ(bar(view), "\"hidden\"");
}

TEST_F(HighlightBarTest, SelectionsItMayNotOffer) {
  std::vector<IpcRequest> got;
  Events ev;
  WebView view = open_article(got, ev);
  eval(view, selecting("exact"));
  EXPECT_TRUE(bar_shows(view));  // 4,000 characters
  eval(view, "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'})); 1");
  EXPECT_EQ(bar(view), "\"hidden\"");
  eval(view, selecting("over"));
  settle(std::chrono::milliseconds(500));
  EXPECT_EQ(bar(view), "\"hidden\"");  // 4,001
  eval(view, "(() => { const t = document.getElementById('t'); t.focus(); t.select(); return 1; })()");
  settle(std::chrono::milliseconds(500));
  EXPECT_EQ(bar(view), "\"hidden\"");
  EXPECT_TRUE(got.empty());
}

TEST_F(HighlightBarTest, TheClipboardHelperSetsPlainText) {
  ASSERT_TRUE(library::copy_text_to_clipboard("quote\n\nTitle\nhttps://a.example/"));
  GdkClipboard* clipboard = gdk_display_get_clipboard(gdk_display_get_default());
  std::optional<std::string> read;
  gdk_clipboard_read_text_async(
      clipboard, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
        *static_cast<std::optional<std::string>*>(data) = text ? text : "";
        g_free(text);
      },
      &read);
  ASSERT_TRUE(wait_until([&] { return read.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(*read, "quote\n\nTitle\nhttps://a.example/");
}

// The chooser GTK shows for the native dialog when no portal answers.
GtkWidget* open_chooser() {
  GListModel* tops = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(tops); ++i) {
    auto* w = static_cast<GtkWidget*>(g_list_model_get_item(tops, i));
    g_object_unref(w);
    if (GTK_IS_FILE_CHOOSER_DIALOG(w) && gtk_widget_get_visible(w)) return w;
  }
  return nullptr;
}

TEST_F(HighlightBarTest, TheMapExportDialogAnswersOnce) {
  library::SaveDialog texts{"Export knowledge map", "knowledge-map.json", "JSON", "json"};
  std::vector<std::optional<std::filesystem::path>> answers;
  auto* native = library::choose_save_file_native(GTK_WINDOW(native::window(window())), texts,
                                                  [&](std::optional<std::filesystem::path> p) { answers.push_back(p); });
  GFile* folder = g_file_new_for_path(dir().c_str());
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(native), folder, nullptr);
  g_object_unref(folder);
  ASSERT_TRUE(wait_until([] { return open_chooser() != nullptr; }, std::chrono::seconds(20)));
  GtkWidget* chooser = open_chooser();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Export knowledge map");
  settle(std::chrono::milliseconds(500));  // the chooser reads its folder first
  GtkWidget* save = gtk_window_get_default_widget(GTK_WINDOW(chooser));
  ASSERT_TRUE(save);
  gtk_widget_activate(save);
  ASSERT_TRUE(wait_until([&] { return !answers.empty(); }, std::chrono::seconds(20)));
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(answers[0]->filename(), "knowledge-map.json");

  library::choose_save_file_native(GTK_WINDOW(native::window(window())), texts,
                                   [&](std::optional<std::filesystem::path> p) { answers.push_back(p); });
  ASSERT_TRUE(wait_until([] { return open_chooser() != nullptr; }, std::chrono::seconds(20)));
  gtk_dialog_response(GTK_DIALOG(open_chooser()), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(wait_until([&] { return answers.size() == 2; }, std::chrono::seconds(20)));
  EXPECT_FALSE(answers[1]);
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(answers.size(), 2u);
}

}  // namespace
}  // namespace quorvel::webview::test
