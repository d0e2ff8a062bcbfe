// The detached sidebar window in real windows under Xvfb: opened beside the main window and closed with the
// setting, its rectangle recorded and reused, the failure path restoring the dock with its notice, never
// in headless mode, and the bounded wait for the website-data clear of history-off.
#include "shell/chrome_queue.h"
#include "shell/sidebar_window.h"
#include "webview/e2e/e2e_support.h"

#include <gdk/x11/gdkx.h>
#undef Status
#undef None

namespace quorvel::shell {
namespace {

using namespace webview::test;
using app::SidebarDock;

class SidebarWindowTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    if (HasFatalFailure()) return;
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "window positions need X11";
    auto [tx, rx] = base::make_channel<BrowserEvent>();
    events_ = std::move(rx);
    ctx_.inst.event_proxy = EventProxy(std::move(tx), std::make_shared<LoopWaker>(), 0);
  }
  std::unique_ptr<SidebarWindowController> controller(SidebarWindowHooks hooks = {}) {
    hooks.chrome_html = "<!doctype html><html data-role=\"sidebar\"><body>sidebar</body></html>";
    return std::make_unique<SidebarWindowController>(ctx_, window(), context_, ctx_.inst.event_proxy, std::move(hooks));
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

  BrowserContext ctx_;
  base::Receiver<BrowserEvent> events_;
  webview::WebContext context_;
};

TEST_F(SidebarWindowTest, OpensBesideTheMainWindowFollowsTheSettingAndReusesItsRectangle) {
  place_main(600, 50);
  auto c = controller();
  ctx_.inst.app_state.settings.sidebar_dock = SidebarDock::Left;
  c->open_sidebar_window();
  EXPECT_FALSE(c->is_open());
  ctx_.inst.app_state.settings.sidebar_dock = SidebarDock::Window;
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
  EXPECT_EQ(posted.back(), (base::json{{"type", "layout"}, {"dock", "window"}, {"window_open", true}}));
  // Messages for the sidebar now reach its chrome.
  std::size_t queued = ctx_.chrome_queue.borrow()->sidebar.size();
  post_to_chrome_or_sidebar(ctx_, true, base::json{{"type", "toast"}});
  EXPECT_EQ(ctx_.chrome_queue.borrow()->sidebar.size(), queued + 1);

  // The user moves it; leaving "window" closes it and records where it was.
  ASSERT_TRUE(move_window(*c->window(), 100, 120));
  ASSERT_TRUE(wait_until([&] { return pos(*c) == std::pair<int32_t, int32_t>{100, 120}; }, std::chrono::seconds(10)));
  ctx_.inst.app_state.settings.sidebar_dock = SidebarDock::Right;
  c->open_sidebar_window();
  EXPECT_FALSE(c->is_open());
  EXPECT_FALSE(ctx_.sidebar_window_open);
  ASSERT_TRUE(ctx_.inst.app_state.sidebar_window);
  EXPECT_EQ(*ctx_.inst.app_state.sidebar_window, (app::WindowRect{100, 120, 320, 600}));
  EXPECT_EQ(messages().back(), (base::json{{"type", "layout"}, {"dock", "right"}, {"window_open", false}}));

  // Opened again, it goes back where it was, wherever the main window is now.
  place_main(300, 300);
  ctx_.inst.app_state.settings.sidebar_dock = SidebarDock::Window;
  c->open_sidebar_window();
  ASSERT_TRUE(c->is_open());
  EXPECT_TRUE(wait_until([&] { return pos(*c) == std::pair<int32_t, int32_t>{100, 120}; }, std::chrono::seconds(10)));
  EXPECT_EQ(c->dock_before_window(), SidebarDock::Right);
}

TEST_F(SidebarWindowTest, RightOfTheMainWindowWhenTheLeftHasNoRoom) {
  place_main(0, 10);
  auto c = controller();
  ctx_.inst.app_state.settings.sidebar_dock = SidebarDock::Window;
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
  ctx_.inst.app_state.settings.sidebar_dock = SidebarDock::Left;
  c->open_sidebar_window();
  ctx_.inst.app_state.settings.sidebar_dock = SidebarDock::Window;
  testing::internal::CaptureStderr();
  c->open_sidebar_window();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not open the sidebar window: no windows today\n");
  EXPECT_FALSE(c->is_open());
  EXPECT_EQ(ctx_.inst.app_state.settings.sidebar_dock, SidebarDock::Left);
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
  ctx_.inst.app_state.settings.sidebar_dock = SidebarDock::Window;
  c->open_sidebar_window();
  EXPECT_FALSE(c->is_open());
  EXPECT_EQ(attempts, 0);
}

TEST_F(SidebarWindowTest, HistoryOffClearIsWaitedForAtExit) {
  webview::WebViewBuilder b;
  b.set_html(page("data"));
  webview::WebView data = build(b);
  auto c = controller({.data_view = [&] { return &data; }});
  ctx_.inst.app_state.settings.history_enabled = false;
  c->sync_window_scale_factor();
  EXPECT_TRUE(c->wait_for_clears());
  // With history on nothing is cleared, and there is nothing to wait for.
  ctx_.inst.app_state.settings.history_enabled = true;
  c->sync_window_scale_factor();
  EXPECT_TRUE(c->wait_for_clears(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace quorvel::shell
