// Reader mode and the developer tools on a tab, then a new tab opened and closed over it and the tools
// put away again, all by real keys, five times in one browser: the browser stays up and its heap whole
// through views made and dropped under the docked tools (run in a sanitizer build, the walk names the first
// bad access), the tools are drawn and taken away each time, and the chrome still opens a typed page at the
// end.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kArticleRed{200, 40, 40}, kAfterBlue{40, 70, 200};
// The reader view's background, light or dark as the desktop prefers.
constexpr std::array<int, 3> kReaderLight{0xf7, 0xf5, 0xef}, kReaderDark{0x19, 0x17, 0x1c};

class DeveloperToolsAndTabs : public Walk {
 protected:
  int rail_tabs() {
    auto n = b->eval_json("JSON.stringify(document.querySelectorAll('#sbTabs .tab-item').length)");
    return n.is_number() ? n.get<int>() : -1;
  }
  // A spot high in the page area, which the docked tools leave to the page, and one low in it, where the
  // tools are drawn.
  std::pair<int, int> high_spot() {
    auto a = page_area();
    return {(a[0] + a[2]) / 2, (3 * a[1] + a[3]) / 4};
  }
  std::pair<int, int> low_spot() {
    auto a = page_area();
    return {(a[0] + a[2]) / 2, a[3] - 40};
  }
  void into_page() {
    auto [x, y] = high_spot();
    ASSERT_TRUE(input->click(x, y));
  }
  // Waits until the low spot shows the reader view's background (`reader`) or, with `reader` false,
  // something else there: the docked tools. Gives the colour seen last.
  std::pair<bool, std::array<int, 3>> low_spot_shows_reader(bool reader, const std::string& name) {
    const auto at = low_spot();
    auto is_reader = [](std::array<int, 3> px) {
      return near_colour(px, kReaderLight, 12) || near_colour(px, kReaderDark, 12);
    };
    Shot s = capture_when(name, [&](const Shot& shot) {
      return shot.width > at.first && shot.height > at.second && is_reader(shot.at(at.first, at.second)) == reader;
    });
    if (s.width <= at.first || s.height <= at.second) return {false, {-1, -1, -1}};
    auto px = s.at(at.first, at.second);
    return {is_reader(px) == reader, px};
  }
  bool toast_after(std::size_t skip, const std::string& text) {
    return b->wait_for_message_after(skip, [&](const base::json& m) { return is_type(m, "toast") && m.value("text", "") == text; });
  }
  void settle() { ASSERT_EQ(b->eval("1"), "1") << "the chrome stopped answering scripts"; }
};

TEST_F(DeveloperToolsAndTabs, ReaderAndTheDeveloperToolsThenANewTabClosedAndTheToolsPutAwayFiveTimes) {
  server.route("/article", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, colour_page("Article", kArticleRed), "text/html");
  });
  server.route("/after", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, colour_page("After", kAfterBlue), "text/html");
  });
  allow_developer_tools();
  if (HasFatalFailure()) return;
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  go(server.url("/article"));
  ASSERT_TRUE(shows(page_shows("article", kArticleRed), kArticleRed));

  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Reader mode on, from the page.
    std::size_t before = b->messages().size();
    into_page();
    key("ctrl+alt+r");
    ASSERT_TRUE(toast_after(before, "Reader mode on. Press Escape to return to the page."));
    auto [drawn, seen] = low_spot_shows_reader(true, "reader-open");
    ASSERT_TRUE(drawn) << "the reader view is not drawn: " << seen[0] << "," << seen[1] << "," << seen[2];
    // The developer tools, from the page: they are drawn low in the page area.
    into_page();
    key("F12");
    std::tie(drawn, seen) = low_spot_shows_reader(false, "tools-open");
    ASSERT_TRUE(drawn) << "F12 drew no developer tools";
    // A new tab over it, closed again: the tab with the tools is shown once more.
    key("ctrl+t");
    ASSERT_TRUE(eventually([&] { return rail_tabs() == 2; }));
    key("ctrl+w");
    ASSERT_TRUE(eventually([&] { return rail_tabs() == 1; }));
    settle();
    // F12 puts the tools away; Escape in the page leaves reader mode.
    into_page();
    key("F12");
    std::tie(drawn, seen) = low_spot_shows_reader(true, "tools-closed");
    ASSERT_TRUE(drawn) << "F12 left the developer tools open: " << seen[0] << "," << seen[1] << "," << seen[2];
    into_page();
    key("Escape");
    ASSERT_TRUE(shows(page_shows("article-again", kArticleRed), kArticleRed)) << "Escape left reader mode on";
    settle();
  }
  // The chrome still takes typing: a typed address opens its page.
  go(server.url("/after"));
  EXPECT_TRUE(shows(page_shows("after", kAfterBlue), kAfterBlue));
}

}  // namespace
}  // namespace quorvel::shell::test
