// The first things a person switching browsers tries, by real keys and clicks only: three tabs switched
// by click and by keys, a new tab at once with Ctrl+T, the first keystroke at first start going to the
// address field, the gate's Back and See anyway (a held page is never drawn), the AI filter turned off and
// on again, and a page reached with Back judged again.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kRed{200, 40, 40}, kGreen{20, 160, 90}, kBlue{40, 70, 200}, kHeld{255, 0, 255};

class FirstWalks : public Walk {
 protected:
  void serve_pages() {
    server.route("/red", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Red", kRed), "text/html"); });
    server.route("/green", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Green", kGreen), "text/html"); });
    server.route("/blue", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Blue", kBlue), "text/html"); });
    server.route("/built", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, builder_page(kHeld), "text/html"); });
    server.route("/gptengineer.js", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, "window.built = 1;", "text/javascript");
    });
  }
  // Opens `url` in the current tab by typing it, and waits until its page is drawn.
  void open_drawn(const std::string& url, std::array<int, 3> rgb, const std::string& name) {
    std::size_t mark = b->messages().size();
    go(url);
    ASSERT_TRUE(gate_state("open", url, mark)) << b->process().err_so_far();
    Shot s = page_shows(name, rgb);
    auto a = page_area();
    ASSERT_TRUE(shows(s, rgb)) << name << " is drawn: " << in_page_area(s, rgb) << " in " << a[0] << "," << a[1] << " "
                               << a[2] << "," << a[3];
  }
  // Opens the builder page by typing its address and waits for its gate's card.
  void open_held() {
    std::size_t mark = b->messages().size();
    go(server.url("/built"));
    ASSERT_TRUE(gate_state("blocked", server.url("/built"), mark)) << b->process().err_so_far();
    ASSERT_TRUE(eventually_drawn("document.getElementById('gateBlocked')",
                                 [](const std::string& t) { return t.find("See anyway") != std::string::npos; }));
  }
  // Three tabs, red, green and blue, opened by typing: the second by Ctrl+T, the third by the "+" button.
  void three_tabs() {
    serve_pages();
    start();
    locate();
    open_drawn(server.url("/red"), kRed, "red");
    key("ctrl+t");
    ASSERT_TRUE(eventually([&] { return rail_tabs() == 2; })) << "Ctrl+T opened the second tab at once";
    open_drawn(server.url("/green"), kGreen, "green");
    // The "+" button, the other way to a new tab.
    click("document.querySelector('#sbTabs .tab-new')");
    ASSERT_TRUE(eventually([&] { return rail_tabs() == 3; }));
    open_drawn(server.url("/blue"), kBlue, "blue");
  }
  // The colour of each place of the rail as drawn, by the tabs' titles.
  std::vector<std::array<int, 3>> rail_colours() {
    auto order = b->eval_json("JSON.stringify([...document.querySelectorAll('#sbTabs .tab-item')].map(e => e.innerText))");
    std::vector<std::array<int, 3>> colour_at;
    if (!order.is_array()) return colour_at;
    for (const auto& title : order) {
      std::string t = title.get<std::string>();
      colour_at.push_back(t.find("Red") != std::string::npos ? kRed : t.find("Green") != std::string::npos ? kGreen : kBlue);
    }
    return colour_at;
  }
  // Switches by a click, then by each tab key, with the keyboard in the page or in the address field, and
  // looks at the page area after each.
  void switch_by_keys(bool from_address) {
    auto colour_at = rail_colours();
    ASSERT_EQ(colour_at.size(), 3u);
    auto place_click = [&](int i) { click("document.querySelectorAll('#sbTabs .tab-item')[" + std::to_string(i) + "]"); };
    place_click(1);
    EXPECT_TRUE(shows(page_shows("click", colour_at[1]), colour_at[1])) << "a click on a tab shows its page";
    // Each key with the place it leads to from the place before: +1 and -1 wrap around the strip.
    struct Step { const char* keys; int move; bool absolute; };
    const Step steps[] = {{"ctrl+Tab", 1, false},  {"ctrl+Tab", 1, false},       {"ctrl+Tab", 1, false},
                          {"ctrl+shift+Tab", -1, false}, {"ctrl+shift+Tab", -1, false}, {"ctrl+Next", 1, false},
                          {"ctrl+Prior", -1, false}, {"ctrl+1", 0, true},          {"ctrl+9", 2, true}};
    place_click(0);
    ASSERT_TRUE(shows(page_shows("again-first", colour_at[0]), colour_at[0]));
    // The keyboard where the person works: in the page (a click into it) or in the address field.
    auto work_there = [&] {
      if (from_address) {
        click("document.getElementById('address')");
        return;
      }
      auto a = page_area();
      ASSERT_TRUE(input->click((a[0] + a[2]) / 2, (a[1] + a[3]) / 2));
      ASSERT_TRUE(eventually([&] { return b->eval("document.hasFocus()") == "false"; })) << "the page took the keyboard";
    };
    int at = 0;
    for (const Step& step : steps) {
      at = step.absolute ? step.move : (at + step.move + 3) % 3;
      work_there();
      key(step.keys);
      std::string name = std::string(step.keys) + "-" + std::to_string(at) + (from_address ? "-address" : "-page");
      Shot s = page_shows(name, colour_at[at]);
      EXPECT_TRUE(shows(s, colour_at[at])) << step.keys << (from_address ? " from the address field" : " from the page");
    }
    // Ctrl+4 with three tabs selects nothing: from the first tab, Ctrl+Tab after it reaches the second (from
    // the last tab, where a wrong Ctrl+4 would go, it would wrap to the first).
    work_there();
    key("ctrl+1");
    ASSERT_TRUE(shows(page_shows("ctrl-1-again", colour_at[0]), colour_at[0]));
    work_there();
    key("ctrl+4");
    key("ctrl+Tab");
    EXPECT_TRUE(shows(page_shows("ctrl-4-nothing", colour_at[1]), colour_at[1])) << "Ctrl+4 with three tabs moved the strip";
  }
  int rail_tabs() {
    auto n = b->eval_json("JSON.stringify(document.querySelectorAll('#sbTabs .tab-item').length)");
    return n.is_number() ? n.get<int>() : -1;
  }
};

TEST_F(FirstWalks, ThreeTabsSwitchByClickAndByKeysFromThePage) {
  three_tabs();
  switch_by_keys(false);
}

TEST_F(FirstWalks, ThreeTabsSwitchByKeysFromTheAddressFieldAndCtrlTShowsANewTabAtOnce) {
  three_tabs();
  switch_by_keys(true);
  // Ctrl+T: a fourth tab at once, its start page drawn (none of the three colours), the address field with
  // the keyboard, so that an address typed at once goes there.
  key("ctrl+t");
  ASSERT_TRUE(eventually([&] { return rail_tabs() == 4; })) << "Ctrl+T shows the new tab in the rail";
  auto start_page = [&](const Shot& s) {
    auto a = page_area();
    int most = (a[2] - a[0]) * (a[3] - a[1]) / 20;
    return in_page_area(s, kRed) < most && in_page_area(s, kGreen) < most && in_page_area(s, kBlue) < most;
  };
  EXPECT_TRUE(start_page(capture_when("ctrl-t", start_page))) << "the new tab's page is drawn at once";
  EXPECT_TRUE(eventually([&] {
    return b->eval("document.hasFocus() && document.activeElement === document.getElementById('address')") == "true";
  })) << "the new tab's address field has the keyboard";
}

TEST_F(FirstWalks, AtFirstStartTheFirstAddressTypedGoesToTheAddressField) {
  serve_pages();
  start(false);
  // The intro tour comes by itself; the user types at once, as in any browser.
  ASSERT_TRUE(eventually_drawn("document.getElementById('tour')", [](const std::string& t) { return !t.empty(); }))
      << "the tour is on screen";
  std::size_t mark = b->messages().size();
  type(server.url("/green"));
  key("Return");
  EXPECT_TRUE(gate_state("open", server.url("/green"), mark)) << "Enter went to the tour, not the address field";
  locate();
  EXPECT_TRUE(shows(page_shows("first-start", kGreen), kGreen));
}

TEST_F(FirstWalks, GoBackAndAltLeftFromTheGateShowThePageBeforeNeverTheHeldOne) {
  serve_pages();
  start();
  locate();
  open_drawn(server.url("/green"), kGreen, "before");
  open_held();
  Shot held = capture_when("held", [&](const Shot& s) { return in_page_area(s, kGreen) == 0; });
  EXPECT_EQ(in_page_area(held, kHeld), 0) << "the held page is not drawn";
  EXPECT_NE(drawn_text("document.getElementById('gateBlocked')").find("until you quit"), std::string::npos)
      << "the gate says how long See anyway lasts: " << drawn_text("document.getElementById('gateBlocked')");

  click("document.querySelector('#gateBlocked .gate-safe')");
  Shot back = page_shows("go-back", kGreen);
  EXPECT_TRUE(shows(back, kGreen)) << "Go back draws the page before";
  EXPECT_EQ(in_page_area(back, kHeld), 0);
  key("F5");
  Shot reloaded = page_shows("go-back-reload", kGreen);
  EXPECT_EQ(in_page_area(reloaded, kHeld), 0) << "and a reload draws it again, not the held page";

  open_held();
  click("document.getElementById('address')");
  key("alt+Left");
  back = page_shows("alt-left", kGreen);
  EXPECT_TRUE(shows(back, kGreen)) << "Alt+Left draws the page before";
  EXPECT_EQ(in_page_area(back, kHeld), 0);

  // See anyway shows it, and from then on the site's pages in this run.
  open_held();
  click("document.querySelector('#gateBlocked .gate-see')");
  EXPECT_TRUE(shows(page_shows("see-anyway", kHeld), kHeld)) << "See anyway draws the page";
}

TEST_F(FirstWalks, TheAiFilterTurnedOffAndOnHoldsThePageAgain) {
  serve_pages();
  start();
  locate();
  open_drawn(server.url("/green"), kGreen, "before");
  open_held();
  std::size_t mark = b->messages().size();
  click("document.getElementById('blockToggle')");
  ASSERT_TRUE(gate_state("open", server.url("/built"), mark));
  EXPECT_TRUE(shows(page_shows("filter-off", kHeld), kHeld)) << "with the filter off the page is drawn";
  mark = b->messages().size();
  click("document.getElementById('blockToggle')");
  ASSERT_TRUE(gate_state("blocked", server.url("/built"), mark)) << "the filter on holds the page again";
  Shot held = capture_when("filter-on", [&](const Shot& s) { return in_page_area(s, kHeld) == 0; });
  EXPECT_EQ(in_page_area(held, kHeld), 0);
  // And so does the site's next load, and See anyway followed by the filter off and on.
  mark = b->messages().size();
  key("F5");
  ASSERT_TRUE(gate_state("blocked", server.url("/built"), mark)) << "a reload is held too";
  click("document.querySelector('#gateBlocked .gate-see')");
  EXPECT_TRUE(shows(page_shows("seen", kHeld), kHeld));
  click("document.getElementById('blockToggle')");
  mark = b->messages().size();
  click("document.getElementById('blockToggle')");
  EXPECT_TRUE(gate_state("blocked", server.url("/built"), mark)) << "the filter on again holds a site seen anyway";
}

TEST_F(FirstWalks, APageReachedWithBackIsJudgedAndItsBadgeAndCardAgree) {
  serve_pages();
  start();
  locate();
  open_drawn(server.url("/green"), kGreen, "first");
  open_drawn(server.url("/blue"), kBlue, "second");
  std::size_t mark = b->messages().size();
  click("document.getElementById('back')");
  EXPECT_TRUE(shows(page_shows("back", kGreen), kGreen));
  ASSERT_TRUE(b->wait_for_message_after(mark, [&](const base::json& m) {
    return is_type(m, "report") && m["report"].value("url", "") == server.url("/green");
  })) << "the page from the back-forward cache is judged again";
  EXPECT_TRUE(eventually_drawn("document.querySelector('#meterBlock .verdict-title')",
                               [](const std::string& t) { return t == "No strong AI signs"; }))
      << drawn_text("document.querySelector('#meterBlock .verdict-title')");
  EXPECT_TRUE(eventually_drawn("document.getElementById('readChip')",
                               [](const std::string& t) { return t.find("AI-built 0") != std::string::npos; }))
      << "the badge agrees: " << drawn_text("document.getElementById('readChip')");
}

}  // namespace
}  // namespace quorvel::shell::test
