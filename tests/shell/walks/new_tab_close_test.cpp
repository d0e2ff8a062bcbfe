// A new tab closed at once gives back the tab it was opened from: with the rail's lower tab shown, Ctrl+T
// and then Ctrl+W, pressed as a person presses them, show that tab's page again, not the rail's first.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kFromPage{20, 160, 90}, kNextPage{40, 70, 200};

class NewTabClose : public Walk {};

TEST_F(NewTabClose, ClosingANewTabShowsTheTabItWasOpenedFrom) {
  server.route("/green", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Green", kFromPage), "text/html"); });
  server.route("/blue", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Blue", kNextPage), "text/html"); });
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/green"));
  ASSERT_TRUE(gate_state("open", server.url("/green"), mark));
  // Blue in a new tab, which takes the rail's first place.
  key("ctrl+t");
  ASSERT_TRUE(eventually([&] { return b->eval("document.querySelectorAll('#sbTabs .tab-item').length") == "2"; }));
  mark = b->messages().size();
  go(server.url("/blue"));
  ASSERT_TRUE(gate_state("open", server.url("/blue"), mark));
  const std::string rows = "[...document.querySelectorAll('#sbTabs .tab-item')]";
  ASSERT_TRUE(eventually_drawn(rows + "[0]", [](const std::string& t) { return t.find("Blue") != std::string::npos; }))
      << drawn_text(rows + "[0]");
  // Green, the rail's second, chosen by a click on its row.
  click(rows + ".find(e => e.innerText.includes('Green'))");
  ASSERT_TRUE(shows(page_shows("green", kFromPage), kFromPage));

  key("ctrl+t");
  ASSERT_TRUE(eventually([&] { return b->eval(rows + ".length") == "3"; }));
  ASSERT_TRUE(eventually([&] { return b->eval("document.activeElement === document.getElementById('address')") == "true"; }));
  key("ctrl+w");
  ASSERT_TRUE(eventually([&] { return b->eval(rows + ".length") == "2"; }));
  EXPECT_TRUE(shows(page_shows("back-to-green", kFromPage), kFromPage)) << "the tab it was opened from is shown";
  EXPECT_TRUE(eventually_drawn("document.querySelector('#sbTabs .tab-item[aria-selected=\"true\"]')",
                               [](const std::string& t) { return t.find("Green") != std::string::npos; }));
}

}  // namespace
}  // namespace quorvel::shell::test
