// Full screen of the main window, and the notice it shows there. It starts a window manager on the test
// display, which would move and focus the windows of tests running beside it, so CTest runs it alone.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "../e2e/page_view_test.h"
#include "pagetools/page_commands.h"
#include "test_support/window_manager.h"

// After the test headers: Xlib defines macros (None, Status, Bool) that clash with them.
#include <gdk/x11/gdkx.h>
#undef Status
#undef None

namespace quorvel::pagetools {
namespace {

using test::PageViewTest;
using test::settle;
using test::ViewPageHost;
using test::wait_until;

// Full screen needs a window manager (a bare X server ignores the request): openbox on the test display.
class Tools : public PageViewTest {
 protected:
  void start_window_manager() {
    auto openbox = quorvel::test::find_openbox();
    if (!openbox) GTEST_SKIP() << quorvel::test::kNoOpenbox;
    const char* argv[] = {openbox->c_str(), "--sm-disable", nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &wm_, &error))
        << (error ? error->message : "");
    settle(std::chrono::milliseconds(800));  // openbox takes the screen
  }
  void TearDown() override {
    if (wm_ != 0) {
      kill(wm_, SIGTERM);
      g_spawn_close_pid(wm_);
    }
    PageViewTest::TearDown();
  }
  GPid wm_ = 0;
};

TEST_F(Tools, FullScreenTogglesUnderAWindowManager) {
  start_window_manager();
  if (IsSkipped() || HasFatalFailure()) return;
  struct WindowHost : ViewPageHost {
    webview::Window* w = nullptr;
    void toggle_fullscreen() override { w->toggle_fullscreen(); }
  } host;
  host.w = &window();
  window().present();
  handle_page_command(host, {{"cmd", "page.fullscreen"}});  // no tab needed
  EXPECT_TRUE(wait_until([&] { return window().is_fullscreen(); }, std::chrono::seconds(10)));
  handle_page_command(host, {{"cmd", "page.fullscreen"}});
  EXPECT_TRUE(wait_until([&] { return !window().is_fullscreen(); }, std::chrono::seconds(10)));
}

// The notice shows only in full screen and goes at the first key, at the first click, by itself once its
// time is up, and with full screen. Where the key or the click is what ends it, its time is far longer
// than the test.
TEST_F(Tools, TheFullScreenNoticeGoesAtTheFirstKeyOrClickInItsTimeAndWithFullScreen) {
  start_window_manager();
  if (IsSkipped() || HasFatalFailure()) return;
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "needs an X11 display";
  using Key = int (*)(Display*, unsigned, int, unsigned long);
  using Button = int (*)(Display*, unsigned, int, unsigned long);
  using Motion = int (*)(Display*, int, int, int, unsigned long);
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  Key key = xtst ? reinterpret_cast<Key>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
  Button button = xtst ? reinterpret_cast<Button>(dlsym(xtst, "XTestFakeButtonEvent")) : nullptr;
  Motion motion = xtst ? reinterpret_cast<Motion>(dlsym(xtst, "XTestFakeMotionEvent")) : nullptr;
  if (!key || !button || !motion) GTEST_SKIP() << "needs libXtst";
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());

  auto& v = open("/plain", "<!doctype html><body style='margin:0;background:#2a7'>plain</body>");
  window().present();
  constexpr auto kLong = std::chrono::hours(1);
  window().show_fullscreen_hint("Press F11 or Esc to leave full screen.", kLong);
  EXPECT_FALSE(window().fullscreen_hint_shown()) << "no notice outside full screen";
  window().toggle_fullscreen();
  ASSERT_TRUE(wait_until([&] { return window().is_fullscreen(); }, std::chrono::seconds(10)));
  ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(webview::native::window(window()))));
  XSetInputFocus(dpy, xid, RevertToParent, CurrentTime);
  XSync(dpy, False);
  ASSERT_TRUE(v.focus());

  window().show_fullscreen_hint("Press F11 or Esc to leave full screen.", kLong);
  EXPECT_TRUE(window().fullscreen_hint_shown());
  unsigned shift = XKeysymToKeycode(dpy, XK_Shift_L);
  key(dpy, shift, True, 0);
  key(dpy, shift, False, 0);
  XFlush(dpy);
  EXPECT_TRUE(wait_until([&] { return !window().fullscreen_hint_shown(); })) << "a key ends the notice";

  window().show_fullscreen_hint("Press F11 or Esc to leave full screen.", kLong);
  EXPECT_TRUE(window().fullscreen_hint_shown());
  motion(dpy, -1, 300, 300, 0);
  button(dpy, 1, True, 0);
  button(dpy, 1, False, 0);
  XFlush(dpy);
  EXPECT_TRUE(wait_until([&] { return !window().fullscreen_hint_shown(); })) << "a click ends the notice";

  window().show_fullscreen_hint("Press F11 or Esc to leave full screen.", std::chrono::milliseconds(50));
  EXPECT_TRUE(window().fullscreen_hint_shown());
  EXPECT_TRUE(wait_until([&] { return !window().fullscreen_hint_shown(); })) << "the notice goes in its time";

  window().show_fullscreen_hint("Press F11 or Esc to leave full screen.", kLong);
  window().toggle_fullscreen();
  ASSERT_TRUE(wait_until([&] { return !window().is_fullscreen(); }, std::chrono::seconds(10)));
  EXPECT_FALSE(window().fullscreen_hint_shown()) << "leaving full screen ends the notice";
}

}  // namespace
}  // namespace quorvel::pagetools
