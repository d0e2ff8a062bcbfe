// The read pane folded by a person: it keeps a rail beside the page with the page's score, and a click on
// that score brings the read back; the rail's other buttons act as their namesakes do.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

class FoldedRead : public Walk {};

bool is_collapsed(Browser& b) { return b.eval("document.getElementById('app').classList.contains('collapsed')") == "true"; }

TEST_F(FoldedRead, TheFoldedPaneShowsTheScoreAndItsClickBringsTheReadBack) {
  server.route("/green", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, colour_page("Green", {20, 160, 90}), "text/html");
  });
  start();
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/green"));
  ASSERT_TRUE(b->wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == server.url("/green");
  })) << b->process().err_so_far();
  ASSERT_TRUE(eventually_drawn("document.getElementById('readChip')",
                               [](const std::string& t) { return t.find("AI-built 0") != std::string::npos; }));
  EXPECT_EQ(drawn_text("document.getElementById('railScore')"), "") << "the rail shows only while the pane is folded";

  click("document.getElementById('collapse')");
  ASSERT_TRUE(eventually([&] { return is_collapsed(*b); }));
  EXPECT_TRUE(eventually_drawn("document.getElementById('railScore')", [](const std::string& t) { return t == "0"; }))
      << drawn_text("document.getElementById('railScore')");
  EXPECT_EQ(b->eval("document.getElementById('railScore').getAttribute('aria-label')"), "\"AI-built 0\"");
  // The page area keeps clear of the rail: it ends where the rail begins.
  EXPECT_EQ(b->eval("document.getElementById('viewport').getBoundingClientRect().right <= "
                    "document.getElementById('railScore').getBoundingClientRect().left"),
            "true");

  // The rail's reload reloads the page, as the top bar's does.
  mark = b->messages().size();
  click("document.getElementById('railReload')");
  EXPECT_TRUE(b->wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "loading") || (is_type(m, "report") && m["report"].value("url", "") == server.url("/green"));
  })) << "the rail's reload did nothing";

  click("document.getElementById('railScore')");
  EXPECT_TRUE(eventually([&] { return !is_collapsed(*b); })) << "the score did not bring the read back";
  EXPECT_TRUE(eventually_drawn("document.getElementById('verdictCard')", [](const std::string& t) { return !t.empty(); }));
  EXPECT_EQ(drawn_text("document.getElementById('railScore')"), "");
}

}  // namespace
}  // namespace quorvel::shell::test
