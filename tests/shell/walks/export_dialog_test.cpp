// The bookmarks' Export, clicked as a person clicks it: while its file chooser is open, the page behind it
// stays drawn in the page area; cancelled by Escape, the page is still there.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kBehindPage{60, 140, 70};

class ExportDialog : public Walk {};

TEST_F(ExportDialog, ThePageStaysDrawnBehindTheFileChooser) {
  server.route("/behind", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Behind", kBehindPage), "text/html"); });
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/behind"));
  ASSERT_TRUE(gate_state("open", server.url("/behind"), mark));
  ASSERT_TRUE(shows(page_shows("before", kBehindPage), kBehindPage));
  key("ctrl+shift+o");
  click("document.getElementById('bookmarksExport')");
  // The chooser is a window of its own, named by its title.
  ASSERT_TRUE(eventually([&] { return !input->out({"search", "--onlyvisible", "--name", "Export bookmarks"}).empty(); }))
      << "the file chooser opened";
  // The page area's part that the chooser leaves uncovered: the page's colour there, across the area's
  // left strip (the chooser stands in the middle of the window).
  auto a = page_area();
  Shot shot = capture_when("chooser", [&](const Shot& s) {
    return count_colour(s, a[0] + 4, a[1] + 4, a[0] + 40, a[3] - 4, kBehindPage, 10) > 36 * (a[3] - a[1] - 8) * 9 / 10;
  });
  EXPECT_GT(count_colour(shot, a[0] + 4, a[1] + 4, a[0] + 40, a[3] - 4, kBehindPage, 10), 36 * (a[3] - a[1] - 8) * 9 / 10)
      << "the page is drawn beside the chooser";
  key("Escape");
  ASSERT_TRUE(eventually([&] { return input->out({"search", "--onlyvisible", "--name", "Export bookmarks"}).empty(); }));
  EXPECT_TRUE(shows(page_shows("after", kBehindPage), kBehindPage));
}

}  // namespace
}  // namespace quorvel::shell::test
