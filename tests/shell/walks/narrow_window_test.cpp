// A narrow window gives the page the room: made 1024 px wide by the window manager, the read folds to its
// rail and the page is drawn nearly as wide as the window, in English, German and Arabic; made wide again,
// the read comes back by itself. A read the person folded by hand stays folded through the same narrowing
// and widening.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kNarrowPage{20, 160, 90};

class NarrowWindow : public Walk, public ::testing::WithParamInterface<const char*> {
 protected:
  int page_width() {
    auto a = page_area();
    return a[2] - a[0];
  }
  bool folded() { return b->eval("document.getElementById('app').classList.contains('collapsed')") == "true"; }
  void window_width(int width) {
    std::string id = input->out({"getactivewindow"});
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(input->run({"windowsize", "--sync", id, std::to_string(width), "700"}));
  }
};

TEST_P(NarrowWindow, TheReadFoldsToItsRailAndThePageTakesTheRoom) {
  server.route("/green", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Green", kNarrowPage), "text/html"); });
  in_language(GetParam());
  if (HasFatalFailure()) return;
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/green"));
  ASSERT_TRUE(gate_state("open", server.url("/green"), mark));
  ASSERT_FALSE(folded()) << "the read is open in a wide window";
  int wide = page_width();

  window_width(1024);
  ASSERT_TRUE(eventually([&] { return b->eval("window.innerWidth") == "1024"; })) << b->eval("window.innerWidth");
  EXPECT_TRUE(eventually([&] { return folded(); })) << "the read folds to its rail";
  // The page gets the window less the tab rail and the folded read's rail, not the 500 px beside an open read.
  EXPECT_TRUE(eventually([&] { return page_width() >= 1024 - 300; })) << page_width();
  Shot s = page_shows("narrow", kNarrowPage);
  EXPECT_TRUE(shows(s, kNarrowPage)) << "the page is drawn in the room it got";

  window_width(1320);
  EXPECT_TRUE(eventually([&] { return b->eval("window.innerWidth") == "1320"; }));
  EXPECT_TRUE(eventually([&] { return !folded(); })) << "the read comes back beside the page";
  EXPECT_TRUE(eventually([&] { return page_width() == wide; })) << page_width() << " against " << wide;

  // Folded by hand (its chip, as a person clicks it), the read stays folded when the window narrows and
  // grows again.
  click("document.getElementById('readChip')");
  ASSERT_TRUE(eventually([&] { return folded(); }));
  window_width(1024);
  ASSERT_TRUE(eventually([&] { return b->eval("window.innerWidth") == "1024"; }));
  window_width(1320);
  ASSERT_TRUE(eventually([&] { return b->eval("window.innerWidth") == "1320"; }));
  EXPECT_TRUE(folded()) << "the person's fold holds";
  EXPECT_TRUE(eventually([&] { return page_width() >= 1320 - 300; })) << page_width();
}

INSTANTIATE_TEST_SUITE_P(Languages, NarrowWindow, ::testing::Values("en", "de", "ar"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quorvel::shell::test
