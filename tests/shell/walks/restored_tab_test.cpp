// The page area under a restored tab: after a restart the tab's page comes back without the new tab's
// "Type an address or a search above." card drawn in its place meanwhile; a new tab shows that card.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kRestoredPage{150, 40, 110};
constexpr std::array<int, 3> kAccent{0x5b, 0x3f, 0xd0};  // the card's mark

class RestoredTab : public Walk {
 protected:
  std::string card_visibility() {
    return b->eval_json("JSON.stringify(getComputedStyle(document.querySelector('#viewport .start-card')).visibility)")
        .get<std::string>();
  }
  // The card's mark, drawn in the middle of the page area.
  int mark_pixels(const Shot& s) {
    auto a = area_now();
    int cx = (a[0] + a[2]) / 2, cy = (a[1] + a[3]) / 2;
    return count_colour(s, cx - 60, cy - 80, cx + 60, cy + 40, kAccent, 16);
  }
};

TEST_F(RestoredTab, ARestoredTabShowsNoNewTabCardAndANewTabDoes) {
  server.route("/kept", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Kept", kRestoredPage), "text/html"); });
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/kept"));
  ASSERT_TRUE(gate_state("open", server.url("/kept"), mark));
  ASSERT_TRUE(shows(page_shows("before", kRestoredPage), kRestoredPage));
  b->process().signal(SIGTERM);
  ASSERT_TRUE(b->process().wait().exited(0)) << b->process().err_so_far();

  // The same profile again, on the same display: the tab comes back.
  b = std::make_unique<Browser>(data.path(), std::vector<std::string>{}, std::map<std::string, std::string>{{"DISPLAY", managed->display()}}, true);
  ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
  EXPECT_EQ(card_visibility(), "hidden") << "the restored tab's page area waits without the card";
  locate();
  area_ = {0, 0, 0, 0};
  Shot restored = page_shows("restored", kRestoredPage);
  EXPECT_TRUE(shows(restored, kRestoredPage)) << "the restored page is drawn";
  EXPECT_EQ(mark_pixels(restored), 0);

  // A new tab, by its key as a person presses it: the card is drawn.
  key("ctrl+t");
  ASSERT_TRUE(eventually([&] { return b->eval("document.querySelectorAll('#sbTabs .tab-item').length") == "2"; }));
  EXPECT_TRUE(eventually([&] { return card_visibility() == "visible"; }));
  area_ = {0, 0, 0, 0};
  Shot fresh = capture_when("new-tab", [&](const Shot& s) { return mark_pixels(s) > 30; });
  EXPECT_GT(mark_pixels(fresh), 30) << "the new tab's card is on screen";
}

}  // namespace
}  // namespace quorvel::shell::test
