// A real XTest click into a page view under Xvfb: the page sees trusted mousedown and click at the CSS
// point asked for, and the pointer goes back; a hidden view, a covered point and a point outside the
// viewport are not clicked.
#include <unistd.h>

#include "shell/agent/native_click.h"
#include "webview/e2e/e2e_support.h"

#include <gdk/x11/gdkx.h>
#undef Status
#undef None

namespace quorvel::shell {
namespace {

using namespace webview;
using namespace webview::test;
using Kind = NativeClickResult::Kind;

const char* kRecorder =
    "<!doctype html><html><body style='margin:0;height:100vh'><script>window.seen = [];"
    "for (const t of ['mousedown', 'click']) addEventListener(t, e => seen.push(t + ':' + e.isTrusted + ':' +"
    " e.clientX + ',' + e.clientY));</script></body></html>";

class NativeClickTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    if (HasFatalFailure()) return;
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "needs an X11 display";
    gtk_window_present(native::window(window()));
    XRaiseWindow(dpy(), xid());
    XSetInputFocus(dpy(), xid(), RevertToParent, CurrentTime);
    XSync(dpy(), False);
    ASSERT_TRUE(wait_until([&] { return gtk_window_is_active(native::window(window())); }, std::chrono::seconds(10)));
  }
  void TearDown() override {
    ViewTest::TearDown();
  }
  ::Window xid() { return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(native::window(window())))); }
  Display* dpy() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

  // The test's window is alone on its display, in front and focused since SetUp.
  NativeClickResult click(WebView& view, const ClickPoint& p) { return native_click_in_view(view, p); }

  WebView recorder(double x, double y, double w, double h) {
    WebViewBuilder b;
    b.set_html(kRecorder).set_bounds(ViewBounds{LogicalPoint{x, y}, LogicalSize{w, h}});
    Events ev;
    b.set_load_event_handler(ev.handler());
    WebView view = build(b);
    EXPECT_TRUE(wait_until([&] { return ev.has(2); }));
    return view;
  }
};

TEST_F(NativeClickTest, TrustedClickArrivesAtTheCssPointAndThePointerGoesBack) {
  WebView view = recorder(0, 0, 800, 600);
  XWarpPointer(dpy(), 0, DefaultRootWindow(dpy()), 0, 0, 0, 0, 1000, 900);
  XSync(dpy(), False);
  // The pointer goes back to where the person left it a moment after the click, once the page had its release.
  int px = 0, py = 0;
  auto pointer_back = [&] {
    return wait_until([&] {
      ::Window r = 0, c = 0;
      int wx = 0, wy = 0;
      unsigned mask = 0;
      XSync(dpy(), False);
      XQueryPointer(dpy(), DefaultRootWindow(dpy()), &r, &c, &px, &py, &wx, &wy, &mask);
      return px == 1000 && py == 900;
    }, std::chrono::seconds(20));
  };
  EXPECT_EQ(click(view, {120, 80, 800, 600}), (NativeClickResult{Kind::Clicked, {}}));
  ASSERT_TRUE(wait_until([&] { return eval(view, "seen.length") == "2"; }, std::chrono::seconds(20)))
      << eval(view, "JSON.stringify(seen)");
  EXPECT_EQ(eval(view, "seen.join(' ')"), "\"mousedown:true:120,80 click:true:120,80\"");
  EXPECT_TRUE(pointer_back()) << px << "," << py;
  // A half-size viewport of the snapshot maps onto the whole view.
  EXPECT_EQ(click(view, {30, 20, 400, 300}).kind, Kind::Clicked);
  ASSERT_TRUE(wait_until([&] { return eval(view, "seen.length") == "4"; }, std::chrono::seconds(20)));
  EXPECT_EQ(eval(view, "seen[3]"), "\"click:true:60,40\"");
  EXPECT_TRUE(pointer_back()) << px << "," << py;
}

TEST_F(NativeClickTest, RefusalsAndNotPerformed) {
  WebView view = recorder(0, 0, 800, 600);
  EXPECT_EQ(click(view, {800, 10, 800, 600}),
            (NativeClickResult{Kind::Refused, std::string(kClickOutsideViewport)}));
  // A view above the point: the click would land there.
  WebView cover = recorder(0, 0, 200, 200);
  EXPECT_EQ(click(view, {50, 50, 800, 600}),
            (NativeClickResult{Kind::Refused, std::string(kClickNoTarget)}));
  EXPECT_EQ(click(view, {500, 500, 800, 600}).kind, Kind::Clicked);
  ASSERT_TRUE(wait_until([&] { return eval(view, "seen.length") == "2"; }, std::chrono::seconds(20)));
  EXPECT_EQ(eval(cover, "seen.length"), "0");
  ASSERT_TRUE(view.set_visible(false));
  EXPECT_EQ(native_click_in_view(view, {500, 500, 800, 600}).kind, Kind::NotPerformed);
  settle();
  EXPECT_EQ(eval(view, "seen.length"), "2");
}

}  // namespace
}  // namespace quorvel::shell
