// The start tab's new-tab page, left for a page typed into the address field with real keys, rests at
// once: its web process ends (only the chrome's and the page's stay), and a real click on its tab in the
// rail brings the new-tab page back in a new view.
#include <algorithm>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"
#include "test_support/process_table.h"

namespace quorvel::shell::test {
namespace {

// The engine's web processes among the descendants of `root` (the kernel keeps 15 bytes of the name).
int web_processes_under(pid_t root) {
  auto tree = qt::process_tree(qt::running_processes(), root);
  return static_cast<int>(std::count_if(tree.begin(), tree.end(), [&](const qt::ProcessEntry& p) {
    return p.pid != root && p.name == "WebKitWebProces";
  }));
}

TEST(NewTabPageRest, TheLeftStartPageFreesItsProcessAndComesBackOnAClick) {
  if (system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs xdotool";
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  server.route("/plain", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, "<!doctype html><title>Plain</title><p>A plain page.</p>", "text/html");
  });
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  Input input(display.name());
  auto start = b.find_message_after(0, [](const base::json& m) { return is_type(m, "tabs") && m["active"].is_number(); }, kPatience);
  ASSERT_TRUE(start);
  const uint64_t ntp = (*start)["active"].get<uint64_t>();
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "tab") && m["tab"].value("id", uint64_t{0}) == ntp && m["tab"].value("document_ready", false);
  }, kPatience)) << "the start tab shows the new-tab page";
  // A page left open at rest draws nothing: an animation without end kept it and the window painting.
  EXPECT_EQ(b.page_eval("document.getAnimations().filter(a => a.effect.getComputedTiming().iterations === Infinity).length"), "0");
  ASSERT_TRUE(eventually([&] { return web_processes_under(b.process().pid()) == 2; }))
      << "the chrome's and the new-tab page's";

  // Ctrl+T, an address and Enter: the page opens in a new tab and the start tab is left.
  ASSERT_TRUE(eventually([&] {
    return b.eval("document.hasFocus() && document.activeElement === document.getElementById('address')") == "true";
  }));
  std::string plain = server.url("/plain");
  std::size_t mark = b.messages().size();
  ASSERT_TRUE(input.run({"key", "--clearmodifiers", "ctrl+t"}));
  ASSERT_TRUE(b.wait_for_message_after(mark, [](const base::json& m) { return is_type(m, "command.open"); }, kPatience));
  ASSERT_TRUE(input.run({"type", "--delay", "20", plain}));
  ASSERT_TRUE(input.run({"key", "--clearmodifiers", "Return"}));
  ASSERT_TRUE(b.wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "loaded") && m.value("url", "") == plain && m["tab"] != ntp;
  }, kPatience)) << b.process().err_so_far();
  ASSERT_TRUE(b.wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "tab") && m["tab"].value("id", uint64_t{0}) == ntp && m["tab"].value("discarded", false);
  }, kPatience)) << "the left new-tab page rests";
  EXPECT_TRUE(eventually([&] { return web_processes_under(b.process().pid()) == 2; }))
      << "the chrome's and the page's: the new-tab page's process has ended, none is kept for reuse";

  // A real click on the start tab in the rail wakes it with the new-tab page.
  ASSERT_TRUE(input.locate(b, 100, 700));
  auto tab = input.wait_centre(b, "document.querySelector('#sbTabs .tab-item[data-tab=\"" + std::to_string(ntp) + "\"]')");
  ASSERT_TRUE(tab);
  mark = b.messages().size();
  ASSERT_TRUE(input.click(tab->first, tab->second));
  EXPECT_TRUE(b.wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "tabs") && m["active"] == ntp;
  }, kPatience));
  // Awake, its new view has loaded the page again (the page's own title).
  EXPECT_TRUE(b.wait_for_message_after(mark, [&](const base::json& m) {
    if (!is_type(m, "tab")) return false;
    const base::json& t = m["tab"];
    return t.value("id", uint64_t{0}) == ntp && !t.value("discarded", true) && t.value("document_ready", false) &&
           t.value("title", "") == "Start page" && t.value("url", "x").empty();
  }, kPatience)) << "the new-tab page is made again";
  EXPECT_TRUE(eventually([&] { return web_processes_under(b.process().pid()) == 3; }));
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

}  // namespace
}  // namespace quorvel::shell::test
