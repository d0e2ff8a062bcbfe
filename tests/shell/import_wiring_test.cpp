// The shell's import host: "import." commands reach the instance's controller, the scan runs on a real
// thread and comes back through the main loop, and a scan overtaken by a newer one is dropped.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/core/chrome_queue.h"
#include "shell/core/dispatcher.h"
#include "shell/core/routing.h"
#include "shell/import/import_wiring.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

TEST(ImportWiring, StaleScanIsDroppedAndTheNewerOneAnswers) {
  test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() / ".config").c_str(), 1);
  BrowserContext ctx;
  auto [tx, rx] = base::make_channel<BrowserEvent>();
  ctx.inst->event_proxy = EventProxy(std::move(tx), std::make_shared<LoopWaker>(), 0);
  install_import_commands(ctx, std::nullopt);
  int refreshes = 0;
  ctx.handlers.namespaces["bookmarks"] = [&](BrowserContext&, base::json& c) { refreshes += c["cmd"] == "bookmarks.tree"; };

  dispatch_ui_message(ctx, R"({"cmd":"import.scan"})");
  dispatch_ui_message(ctx, R"({"cmd":"import.scan"})");
  // Both scan threads post; only the second scan's result is current.
  for (int i = 0; i < 2; ++i) {
    auto e = rx.recv_for(10s);
    ASSERT_TRUE(e);
    route_user_event(ctx, std::move(*e));
  }
  std::vector<base::json> sources;
  {
    auto lists = ctx.chrome_queue.borrow();
    for (auto& text : lists->main) {
      auto m = base::json::parse(text);
      if (m["type"] == "import.sources") sources.push_back(m);
    }
  }
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_TRUE(sources[0]["sources"].is_array());
  // Without a window the file dialog is cancelled at once, and nothing is listed.
  dispatch_ui_message(ctx, R"({"cmd":"import.pick_html"})");
  EXPECT_FALSE(rx.recv_for(200ms));
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace quorvel::shell
