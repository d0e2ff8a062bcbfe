// Reserved keys typed into page views through the X server, on the test's own display (no other test's
// window can take the keyboard focus).
#include <gtest/gtest.h>

#include <unistd.h>

#include "chrome/e2e/page_views_fixture.h"
#include "chrome/shortcuts.h"
#include "test_support/run_process.h"

namespace quorvel::chrome {
namespace {

using namespace webview;
using test::PageViews;
using webview::test::page;
using webview::test::settle;
using webview::test::wait_until;

// Real keys through the X server.
class PageViewKeys : public PageViews {
 protected:
  void SetUp() override {
    PageViews::SetUp();
    if (getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  }
};

TEST_F(PageViewKeys, CtrlWTypedInACrossOriginFrameReachesTheBrowser) {
  server_.route("/inner", {.body = page("Inner", "<input id=f autofocus style='width:300px;height:80px'>"
                                                 "<script>addEventListener('keydown', e => { (window.top.postMessage("
                                                 "'key:' + e.key, '*')); }, true);"
                                                 "addEventListener('focus', () => window.top.postMessage('focus', '*'));</script>")});
  server_.route("/", {.body = page("Outer", "<iframe src='" + server_.other_origin_url("/inner") +
                                                "' style='position:absolute;left:0;top:0;width:400px;height:200px;border:0'></iframe>"
                                                "<script>window.keys = []; addEventListener('message', e => keys.push(e.data));"
                                                "addEventListener('keydown', e => { if (e.key === 'g') e.preventDefault(); });</script>")});
  auto f = factory();
  WebView view = open(f, 8, server_.url("/"));
  window().present();
  ASSERT_TRUE(wait_until([&] {
    return eval(view, "document.querySelector('iframe').getBoundingClientRect().width") == "400";
  }));
  GtkWidget* w = GTK_WIDGET(native::web_view(view));
  // Clicks the view at (x, y) and, once `focused` (a page expression) holds, types the keys.
  auto type_at = [&](double x, double y, const std::string& focused, std::vector<std::string> keys) {
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
    ASSERT_TRUE(gtk_widget_compute_point(w, GTK_WIDGET(gtk_widget_get_native(w)), &in, &out));
    auto id = quorvel::test::run_process("xdotool", {"search", "--name", "webview test"});
    std::string xid = id.out.substr(0, id.out.find('\n'));
    auto geometry = quorvel::test::run_process("xdotool", {"getwindowgeometry", "--shell", xid});
    int wx = 0, wy = 0;
    for (std::size_t at = 0; at < geometry.out.size();) {
      std::size_t end = geometry.out.find('\n', at);
      std::string line = geometry.out.substr(at, end - at);
      if (line.starts_with("X=")) wx = std::stoi(line.substr(2));
      if (line.starts_with("Y=")) wy = std::stoi(line.substr(2));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    quorvel::test::run_process("xdotool", {"windowactivate", "--sync", xid});
    quorvel::test::run_process("xdotool", {"mousemove", std::to_string(wx + static_cast<int>(out.x)),
                                           std::to_string(wy + static_cast<int>(out.y)), "click", "1"});
    ASSERT_TRUE(wait_until([&] { return eval(view, focused) == "true"; })) << focused;
    keys.insert(keys.begin(), "key");
    quorvel::test::run_process("xdotool", keys);
  };
  type_at(60, 40, "keys.includes('focus')", {"a", "ctrl+w"});
  ASSERT_TRUE(wait_until([&] { return !events->shortcuts.empty(); }));
  EXPECT_EQ(events->shortcuts[0].tab, 8u);
  EXPECT_EQ(events->shortcuts[0].action, static_cast<int>(ShortcutAction::CloseTab));
  // The frame had the focus (it saw "a") and never saw the "w" of Ctrl+W.
  ASSERT_TRUE(wait_until([&] { return eval(view, "keys.includes('key:a')") == "true"; }));
  EXPECT_EQ(eval(view, "keys.includes('key:w')"), "false");

  // A shortcut that is not reserved, typed in the top document, comes from the page's shortcut script
  // with the view's token, unless the page handled the key itself (it takes Ctrl+G here).
  events->shortcuts.clear();
  type_at(500, 300, "document.hasFocus() && document.activeElement === document.body", {"ctrl+g", "ctrl+f"});
  ASSERT_TRUE(wait_until([&] { return !events->shortcuts.empty(); }));
  settle(std::chrono::milliseconds(300));
  ASSERT_EQ(events->shortcuts.size(), 1u);
  EXPECT_EQ(events->shortcuts[0].action, static_cast<int>(ShortcutAction::Find));
  EXPECT_TRUE(bodies(8, "shortcut").empty());

  // Ctrl with the wheel zooms, at most once every 120 ms.
  events->shortcuts.clear();
  quorvel::test::run_process("xdotool", {"keydown", "ctrl", "click", "4", "click", "4", "keyup", "ctrl"});
  ASSERT_TRUE(wait_until([&] { return !events->shortcuts.empty(); }, std::chrono::seconds(4)));
  settle(std::chrono::milliseconds(300));
  EXPECT_EQ(events->shortcuts.size(), 1u);
  EXPECT_EQ(events->shortcuts[0].action, static_cast<int>(ShortcutAction::ZoomIn));
}

}  // namespace
}  // namespace quorvel::chrome
