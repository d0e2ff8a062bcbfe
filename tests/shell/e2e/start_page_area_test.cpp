// At start-up a page's load begins before the chrome has laid itself out. The page view is sized from the
// window and the chrome's default layout first, so a page held for its verdict need not wait for the
// chrome: that foreseen area must be the one the chrome then reports.
#include "chrome/start_layout.h"
#include "shell/e2e/browser_support.h"

namespace quorvel::shell::test {
namespace {

TEST(StartPageAreaE2e, ThePageAreaForeseenAtStartUpIsTheOneTheChromeReports) {
  qt::HttpServer server;
  qt::TempDir data;
  // A big page: a small one goes on at once wherever its view is, as it costs little to lay out again.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "<p>The ferry was late because of the wind, and the quay was full of people waiting.</p>";
  std::string page = "<!doctype html><html><head><title>Quay</title><script>var d=document.documentElement.dataset;"
                     "d.parsed=innerWidth+'x'+innerHeight;addEventListener('load',function(){"
                     "d.loaded=innerWidth+'x'+innerHeight;});</script></head><body><article><h1>Notes from the quay</h1>" +
                     text + "</article></body></html>";
  server.route("/", [page](const qt::HttpRequest&) { return qt::HttpResponse::text(200, page, "text/html"); });
  std::string url = server.url("/");
  Browser b(data.path(), {url}, {{"QUORVEL_STARTUP_TRACE", "1"}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == url;
  })) << b.process().err_so_far();

  auto layout = b.eval_json(
      "JSON.stringify((r => [innerWidth, innerHeight, r.left, r.top, r.width, r.height])"
      "(document.getElementById('viewport').getBoundingClientRect()))");
  ASSERT_TRUE(layout.is_array() && layout.size() == 6) << layout;
  auto foreseen = chrome::foreseen_page_area(layout[0].get<int>(), layout[1].get<int>(), app::Settings{}, "en");
  ASSERT_TRUE(foreseen) << layout;
  EXPECT_EQ(foreseen->x, layout[2].get<double>()) << layout;
  EXPECT_EQ(foreseen->y, layout[3].get<double>()) << layout;
  EXPECT_EQ(foreseen->width, layout[4].get<double>()) << layout;
  EXPECT_EQ(foreseen->height, layout[5].get<double>()) << layout;
  // The page was parsed and loaded at that size.
  std::string size = std::to_string(static_cast<int>(foreseen->width)) + "x" + std::to_string(static_cast<int>(foreseen->height));
  EXPECT_EQ(b.page_eval("document.documentElement.dataset.parsed"), "\"" + size + "\"");
  EXPECT_EQ(b.page_eval("document.documentElement.dataset.loaded"), "\"" + size + "\"");

  // The view had the foreseen area before the chrome reported its own.
  std::string err = b.process().err_so_far();
  auto foreseen_at = err.find("quorvel startup: page-area-foreseen "), reported_at = err.find("quorvel startup: page-area ");
  ASSERT_NE(foreseen_at, std::string::npos) << err;
  ASSERT_NE(reported_at, std::string::npos) << err;
  EXPECT_LT(foreseen_at, reported_at) << err;
}

}  // namespace
}  // namespace quorvel::shell::test
