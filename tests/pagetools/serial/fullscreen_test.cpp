// Full screen of the main window. It starts a window manager on the test display, which would move and
// focus the windows of tests running beside it, so CTest runs it alone.
#include <gtest/gtest.h>
#include <signal.h>

#include "../e2e/page_view_test.h"
#include "pagetools/page_commands.h"
#include "test_support/window_manager.h"

namespace quorvel::pagetools {
namespace {

using test::PageViewTest;
using test::settle;
using test::ViewPageHost;
using test::wait_until;

class Tools : public PageViewTest {};

// Full screen needs a window manager (a bare X server ignores the request): openbox on the test display.
TEST_F(Tools, FullScreenTogglesUnderAWindowManager) {
  auto openbox = quorvel::test::find_openbox();
  if (!openbox) GTEST_SKIP() << quorvel::test::kNoOpenbox;
  GPid wm = 0;
  const char* argv[] = {openbox->c_str(), "--sm-disable", nullptr};
  GError* error = nullptr;
  ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &wm, &error))
      << (error ? error->message : "");
  settle(std::chrono::milliseconds(800));  // openbox takes the screen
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
  kill(wm, SIGTERM);
  g_spawn_close_pid(wm);
}

}  // namespace
}  // namespace quorvel::pagetools
