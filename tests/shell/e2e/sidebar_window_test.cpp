// The detached sidebar window in real windows under Xvfb: opened beside the main window and closed with the
// setting, its rectangle recorded and reused, the failure path restoring the dock with its notice, never
// in headless mode, and the bounded wait for the website-data clear of history-off.
#include <unistd.h>

#include "shell/core/chrome_queue.h"
#include "shell/ui/sidebar_window.h"
#include "test_support/window_manager.h"
#include "webview/e2e/e2e_support.h"

#include <gdk/x11/gdkx.h>
#undef Status
#undef None

namespace quorvel::shell {
namespace {

using namespace webview::test;
using app::SidebarDock;

// With QUORVEL_TEST_UNDER_OPENBOX set (a test entry of its own), the whole process runs on a private
// display managed by openbox, whose frames the recorded and restored positions then include.
const quorvel::test::ManagedDisplay* managed_display() {
  static auto managed = [] {
    auto openbox = quorvel::test::find_openbox();
    if (!openbox) return base::Result<std::unique_ptr<quorvel::test::ManagedDisplay>>(base::fail(quorvel::test::kNoOpenbox));
    return quorvel::test::ManagedDisplay::start(*openbox, std::chrono::seconds(900));
  }();
  return managed ? managed->get() : nullptr;
}

class SidebarWindowTest : public ViewTest {
 protected:
  void SetUp() override {
    if (std::getenv("QUORVEL_TEST_UNDER_OPENBOX")) {
      if (!quorvel::test::find_openbox()) GTEST_SKIP() << quorvel::test::kNoOpenbox;
      const auto* managed = managed_display();
      ASSERT_NE(managed, nullptr) << "the display with openbox did not start";
      // GTK opens its display once, with the first window of the process.
      if (!gtk_is_initialized()) setenv("DISPLAY", managed->display().c_str(), 1);
      const char* display = std::getenv("DISPLAY");
      ASSERT_EQ(std::string(display ? display : ""), managed->display());
    }
    ViewTest::SetUp();
    if (HasFatalFailure()) return;
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "window positions need X11";
    auto [tx, rx] = base::make_channel<BrowserEvent>();
    events_ = std::move(rx);
    ctx_.inst->event_proxy = EventProxy(std::move(tx), std::make_shared<LoopWaker>(), 0);
  }
  void TearDown() override {
    ViewTest::TearDown();
  }
  std::unique_ptr<SidebarWindowController> controller(SidebarWindowHooks hooks = {}) {
    hooks.chrome_html = "<!doctype html><html data-role=\"sidebar\"><body>sidebar</body></html>";
    return std::make_unique<SidebarWindowController>(ctx_, window(), context_, ctx_.inst->event_proxy, std::move(hooks));
  }
  void place_main(int x, int y) {
    GtkWidget* main = GTK_WIDGET(webview::native::window(window()));
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_height(main) == 600; }, std::chrono::seconds(10)));
    ASSERT_TRUE(move_window(window(), x, y));
    ASSERT_TRUE(wait_until([&] { return window_outer_position(window()) == std::pair<int32_t, int32_t>{x, y}; },
                           std::chrono::seconds(10)));
  }
  std::vector<base::json> messages() {
    auto lists = ctx_.chrome_queue.borrow();
    std::vector<base::json> out;
    for (auto& t : lists->main) out.push_back(base::json::parse(t));
    lists->main.clear();
    return out;
  }
  static std::optional<std::pair<int32_t, int32_t>> pos(SidebarWindowController& c) {
    return c.window() ? window_outer_position(*c.window()) : std::nullopt;
  }
  // Where the window's own X window (inside any frame) lies on the screen.
  static std::pair<int, int> client_origin(const webview::Window& w) {
    Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(webview::native::window(w))));
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &x, &y, &child);
    return {x, y};
  }
  static bool under_openbox() { return std::getenv("QUORVEL_TEST_UNDER_OPENBOX") != nullptr; }

  BrowserContext ctx_;
  base::Receiver<BrowserEvent> events_;
  webview::WebContext context_;
};

TEST_F(SidebarWindowTest, OpensBesideTheMainWindowFollowsTheSettingAndReusesItsRectangle) {
  place_main(600, 50);
  auto c = controller();
  ctx_.inst->app_state.settings.sidebar_dock = SidebarDock::Left;
  c->open_sidebar_window();
  EXPECT_FALSE(c->is_open());
  ctx_.inst->app_state.settings.sidebar_dock = SidebarDock::Window;
  c->open_sidebar_window();
  ASSERT_TRUE(c->is_open());
  EXPECT_TRUE(ctx_.sidebar_window_open);
  GtkWindow* gtk = webview::native::window(*c->window());
  EXPECT_STREQ(gtk_window_get_title(gtk), "Quorvel sidebar");
  ASSERT_TRUE(wait_until([&] { return pos(*c) == std::pair<int32_t, int32_t>{272, 50}; }, std::chrono::seconds(10)))
      << (pos(*c) ? std::to_string(pos(*c)->first) + "," + std::to_string(pos(*c)->second) : "none");
  EXPECT_TRUE(wait_until([&] { return gtk_widget_get_width(GTK_WIDGET(gtk)) == 320; }, std::chrono::seconds(10)));
  auto posted = messages();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back(), (base::json{{"type", "layout"}, {"role", "frame"}}));
  // Messages for the sidebar now reach its chrome.
  std::size_t queued = ctx_.chrome_queue.borrow()->sidebar.size();
  post_to_chrome_or_sidebar(ctx_, true, base::json{{"type", "toast"}});
  EXPECT_EQ(ctx_.chrome_queue.borrow()->sidebar.size(), queued + 1);

  // The user moves it; leaving "window" closes it and records where it was.
  ASSERT_TRUE(move_window(*c->window(), 100, 120));
  ASSERT_TRUE(wait_until([&] { return pos(*c) == std::pair<int32_t, int32_t>{100, 120}; }, std::chrono::seconds(10)));
  // The measure is the frame's corner: under openbox the window itself sits inside its frame, below the
  // title bar; on a bare server the two are one.
  const auto inside = client_origin(*c->window());
  if (under_openbox()) {
    EXPECT_GT(inside.second, 120) << "framed by the window manager";
  } else {
    EXPECT_EQ(inside, (std::pair{100, 120}));
  }
  ctx_.inst->app_state.settings.sidebar_dock = SidebarDock::Right;
  c->open_sidebar_window();
  EXPECT_FALSE(c->is_open());
  EXPECT_FALSE(ctx_.sidebar_window_open);
  ASSERT_TRUE(ctx_.inst->app_state.sidebar_window);
  EXPECT_EQ(*ctx_.inst->app_state.sidebar_window, (app::WindowRect{100, 120, 320, 600}));
  EXPECT_EQ(messages().back(), (base::json{{"type", "layout"}, {"role", "full"}}));

  // Opened again, it goes back where it was, wherever the main window is now.
  place_main(300, 300);
  ctx_.inst->app_state.settings.sidebar_dock = SidebarDock::Window;
  c->open_sidebar_window();
  ASSERT_TRUE(c->is_open());
  EXPECT_TRUE(wait_until([&] { return pos(*c) == std::pair<int32_t, int32_t>{100, 120}; }, std::chrono::seconds(10)));
  EXPECT_TRUE(wait_until([&] { return client_origin(*c->window()) == inside; }, std::chrono::seconds(10)))
      << "restored to the same measure, not shifted by the frame";
  EXPECT_EQ(c->dock_before_window(), SidebarDock::Right);
}

TEST_F(SidebarWindowTest, RightOfTheMainWindowWhenTheLeftHasNoRoom) {
  place_main(0, 10);
  auto c = controller();
  ctx_.inst->app_state.settings.sidebar_dock = SidebarDock::Window;
  c->open_sidebar_window();
  ASSERT_TRUE(c->is_open());
  EXPECT_TRUE(wait_until([&] { return pos(*c) == std::pair<int32_t, int32_t>{808, 10}; }, std::chrono::seconds(10)));
}

TEST_F(SidebarWindowTest, FailureRestoresTheDockWithItsNotice) {
  int attempts = 0;
  auto c = controller({.create_window = [&](const webview::Window::Options&) -> base::Result<webview::Window> {
    ++attempts;
    return base::fail("no windows today");
  }});
  ctx_.inst->app_state.settings.sidebar_dock = SidebarDock::Left;
  c->open_sidebar_window();
  ctx_.inst->app_state.settings.sidebar_dock = SidebarDock::Window;
  testing::internal::CaptureStderr();
  c->open_sidebar_window();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not open the sidebar window: no windows today\n");
  EXPECT_FALSE(c->is_open());
  EXPECT_EQ(ctx_.inst->app_state.settings.sidebar_dock, SidebarDock::Left);
  auto posted = messages();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back(), (base::json{{"type", "toast"}, {"text", "Couldn't open the sidebar in its own window."}, {"level", "error"}}));
  c->open_sidebar_window();
  EXPECT_EQ(attempts, 1) << "not tried again until the user chooses \"window\" again";
}

TEST_F(SidebarWindowTest, NeverInHeadlessMode) {
  ctx_.headless = true;
  int attempts = 0;
  auto c = controller({.create_window = [&](const webview::Window::Options& o) {
    ++attempts;
    return webview::Window::create(o);
  }});
  ctx_.inst->app_state.settings.sidebar_dock = SidebarDock::Window;
  c->open_sidebar_window();
  EXPECT_FALSE(c->is_open());
  EXPECT_EQ(attempts, 0);
}

TEST_F(SidebarWindowTest, HistoryOffClearIsWaitedForAtExit) {
  webview::WebViewBuilder b;
  b.set_html(page("data"));
  webview::WebView data = build(b);
  auto c = controller({.data_view = [&] { return &data; }});
  ctx_.inst->app_state.settings.history_enabled = false;
  c->sync_window_scale_factor();
  // The exit's own bound is short; a busy machine may take longer to clear, which is not what is tested.
  EXPECT_TRUE(c->wait_for_clears(std::chrono::seconds(120)));
  // With history on nothing is cleared, and there is nothing to wait for.
  ctx_.inst->app_state.settings.history_enabled = true;
  c->sync_window_scale_factor();
  EXPECT_TRUE(c->wait_for_clears(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace quorvel::shell

namespace quorvel::shell {
namespace {

TEST_F(SidebarWindowTest, OpensWithoutFocusUnderTheAgentRule) {
  place_main(400, 40);
  auto c = controller({.agent_session_active = [] { return true; }});
  ctx_.inst->app_state.settings.agent_background = true;
  // Another application is in front: the keyboard focus is elsewhere (here the root window, with the
  // pointer away from every window of ours).
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XWarpPointer(dpy, 0, DefaultRootWindow(dpy), 0, 0, 0, 0, 1270, 1010);
  XSetInputFocus(dpy, DefaultRootWindow(dpy), RevertToParent, CurrentTime);
  XSync(dpy, False);
  ASSERT_TRUE(wait_until([&] { return !gtk_window_is_active(webview::native::window(window())); }, std::chrono::seconds(10)));
  ctx_.inst->app_state.settings.sidebar_dock = SidebarDock::Window;
  c->open_sidebar_window();
  ASSERT_TRUE(c->is_open());
  settle();
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(webview::native::window(*c->window()))));
  EXPECT_FALSE(gtk_window_is_active(webview::native::window(*c->window())));
}

// The real chrome page: the dock module gives the main window the "frame" role while the sidebar window is
// open, hides the sidebar there, and leaves the sidebar window's document in its "sidebar" role.
TEST_F(SidebarWindowTest, DockModuleSetsTheFrameRole) {
  for (bool sidebar : {false, true}) {
    auto chrome = build_chrome_webview(window(), context_, ctx_.inst->event_proxy,
                                       ChromeViewOptions{.sidebar = sidebar, .width = 800, .height = 600});
    ASSERT_TRUE(chrome) << chrome.error().to_string();
    webview::WebView& view = *chrome->view;
    // A script sent before the page's first commit runs without its reply: ask until one comes back.
    auto ready = [&] {
      auto got = std::make_shared<std::optional<std::string>>();
      (void)view.evaluate_script_with_reply("!!(window.quorvel && window.Quorvel)", [got](const std::string& r) { *got = r; });
      wait_until([&] { return got->has_value(); }, std::chrono::seconds(2));
      return got->value_or("") == "true";
    };
    ASSERT_TRUE(wait_until(ready, std::chrono::seconds(60)));
    std::string role = "document.documentElement.getAttribute('data-role')";
    std::string sidebar_display = "getComputedStyle(document.getElementById('sidebar')).display";
    std::string docked_display = eval(view, sidebar_display);
    eval(view, "window.quorvel.receive({type:'layout',role:'frame'}), 1");
    EXPECT_EQ(eval(view, role), sidebar ? "\"sidebar\"" : "\"frame\"");
    if (!sidebar) {
      EXPECT_EQ(eval(view, "getComputedStyle(document.getElementById('sidebar')).display"), "\"none\"");
      eval(view, "window.quorvel.receive({type:'layout',role:'full'}), 1");
      EXPECT_EQ(eval(view, role), "null");
      EXPECT_EQ(eval(view, sidebar_display), docked_display);
    } else {
      EXPECT_EQ(eval(view, "getComputedStyle(document.getElementById('viewport')).display"), "\"none\"");
    }
  }
}

}  // namespace
}  // namespace quorvel::shell

namespace quorvel::shell {
namespace {

// Run by its own test entry with GDK_SCALE=2 (the scale is fixed when GTK starts): the sidebar is 320
// logical points, 640 physical pixels wide, and its rectangle is recorded in physical pixels.
TEST_F(SidebarWindowTest, ScaleTwoSizesInPhysicalPixels) {
  const char* scale = std::getenv("GDK_SCALE");
  if (!scale || std::string(scale) != "2") GTEST_SKIP() << "runs under GDK_SCALE=2";
  ASSERT_EQ(window().scale_factor(), 2);
  Display* dpy = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  auto size_of = [&](const webview::Window& w) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(webview::native::window(w)))), &a);
    return std::pair{a.width, a.height};
  };
  // The 800 x 600 point main window does not fit the 1280 x 1024 pixel screen twice over: whatever size
  // it got, the sidebar goes right of it when that fits, else 16 pixels right of its left edge.
  GtkWidget* main = GTK_WIDGET(webview::native::window(window()));
  ASSERT_TRUE(wait_until([&] { return gtk_widget_get_height(main) > 0; }, std::chrono::seconds(10)));
  ASSERT_TRUE(move_window(window(), 0, 0));
  ASSERT_TRUE(wait_until([&] { return window_outer_position(window()) == std::pair<int32_t, int32_t>{0, 0}; },
                         std::chrono::seconds(10)));
  settle(std::chrono::milliseconds(300));
  auto [main_w, main_h] = size_of(window());
  const int want_x = main_w + 8 + 640 <= 1280 ? main_w + 8 : 16;
  auto c = controller();
  ctx_.inst->app_state.settings.sidebar_dock = SidebarDock::Window;
  c->open_sidebar_window();
  ASSERT_TRUE(c->is_open());
  EXPECT_TRUE(wait_until([&] { return pos(*c) == std::pair<int32_t, int32_t>{want_x, 0}; }, std::chrono::seconds(10)));
  EXPECT_TRUE(wait_until([&] { return size_of(*c->window()).first == 640; }, std::chrono::seconds(10)))
      << size_of(*c->window()).first;
  ctx_.inst->app_state.settings.sidebar_dock = SidebarDock::Left;
  c->open_sidebar_window();
  ASSERT_TRUE(ctx_.inst->app_state.sidebar_window);
  EXPECT_EQ(ctx_.inst->app_state.sidebar_window->x, want_x);
  EXPECT_EQ(ctx_.inst->app_state.sidebar_window->width, 640u) << "recorded in physical pixels";
  EXPECT_EQ(ctx_.inst->app_state.sidebar_window->height % 2, 0u);
  (void)main_h;
}

}  // namespace
}  // namespace quorvel::shell
