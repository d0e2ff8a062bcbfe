// Link hints take only trusted key presses, so this test types with real X events (XTest), on the test's
// own display.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "../e2e/page_view_test.h"

// After the test headers: Xlib defines macros (None, Status, Bool) that clash with them.
#include <gdk/x11/gdkx.h>
#undef Status
#undef None

namespace quorvel::pagetools {
namespace {

using test::PageViewTest;
using test::wait_until;

class LinkHintKeys : public PageViewTest {
 protected:
  using Key = int (*)(Display*, unsigned, int, unsigned long);
  void SetUp() override {
    PageViewTest::SetUp();
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "needs an X11 display";
    void* lib = dlopen("libXtst.so.6", RTLD_NOW);
    if (lib) key_ = reinterpret_cast<Key>(dlsym(lib, "XTestFakeKeyEvent"));
    if (!key_) GTEST_SKIP() << "needs libXtst";
  }
  Display* dpy() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }
  ::Window xid() {
    return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(webview::native::window(window()))));
  }
  void press(unsigned keysym) {
    unsigned code = XKeysymToKeycode(dpy(), keysym);
    key_(dpy(), code, True, 0);
    key_(dpy(), code, False, 0);
    XFlush(dpy());
  }
  Key key_ = nullptr;
};

TEST_F(LinkHintKeys, TypingALabelClicksItsTarget) {
  std::string links;
  for (int i = 0; i < 100; ++i)
    links += "<a href='#l" + std::to_string(i) + "' onclick='window.hit=" + std::to_string(i) +
             "' style='display:inline-block;width:60px'>l</a>";
  auto& v = open("/keys", "<!doctype html><body style='margin:0'>" + links +
                              "<script>addEventListener('keydown', e => (window.seen = (window.seen || '') + e.key));</script></body>");
  window().present();
  ASSERT_TRUE(v.focus());
  ASSERT_TRUE(wait_until([&] {
    XWindowAttributes a;
    return XGetWindowAttributes(dpy(), xid(), &a) && a.map_state == IsViewable;
  }));
  XSetInputFocus(dpy(), xid(), RevertToParent, CurrentTime);
  XSync(dpy(), False);
  // Keys reach the page once its document has the focus.
  ASSERT_TRUE(wait_until([&] { return eval(v, "document.hasFocus()") == "true"; }));
  eval(v, link_hints_script() + "; 1");
  press(XK_s);
  bool shown = wait_until([&] {
    return eval(v, "(() => { const l = document.getElementById('__quorvelLinkHints'); return !!l && "
                   "Array.from(l.shadowRoot.querySelectorAll('.hint')).filter(h => h.style.display !== 'none').length === 9; })()") == "true";
  });
  ASSERT_TRUE(shown) << "\"s\" leaves the nine labels that start with it";
  press(XK_d);
  ASSERT_TRUE(wait_until([&] { return eval(v, "window.hit === undefined ? -1 : window.hit") == "11"; }));
  EXPECT_EQ(eval(v, "!!document.getElementById('__quorvelLinkHints')"), "false");
  EXPECT_EQ(eval(v, "window.seen || ''"), "\"\"") << "the keys the hints took never reached the page";
}

}  // namespace
}  // namespace quorvel::pagetools
