// A long run of panel keys, the developer tools opened and closed (some keys pressed inside the inspector),
// responsive mode, reader, full screen, mute, clean-up and the coding-session pane shown and closed, all by
// real keys; after it the chrome still answers a person: typing into the address field opens a page and a
// click on a tab in the rail shows that tab. Three times over, in one browser.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kPanelsRed{200, 40, 40}, kPanelsGreen{20, 160, 90}, kPanelsBlue{40, 70, 200};

class ChromeAfterPanels : public Walk {
 protected:
  // Types `url` into the address field and waits for what a person sees: the page drawn and its title in
  // the rail.
  void open_drawn(const std::string& url, std::array<int, 3> rgb, const std::string& name, const std::string& title) {
    go(url);
    EXPECT_TRUE(eventually([&] { return b->eval(tab_titled(title) + " !== undefined") == "true"; }))
        << name << ": the address field took no typing; the chrome has "
        << b->eval("JSON.stringify([document.hasFocus(), document.activeElement && (document.activeElement.id || document.activeElement.tagName),"
                   " document.getElementById('address').value])");
    ASSERT_TRUE(shows(page_shows(name, rgb), rgb)) << name;
  }
  // The keyboard in the page: a click high in its area (the inspector, when open, takes the lower part).
  void into_page() {
    auto a = page_area();
    ASSERT_TRUE(input->click((a[0] + a[2]) / 2, (3 * a[1] + a[3]) / 4));
  }
  // A click low in the page area, where the docked inspector is drawn when it is open.
  void into_inspector() {
    auto a = page_area();
    ASSERT_TRUE(input->click((a[0] + a[2]) / 2, a[3] - 40));
  }
  int rail_tabs() {
    auto n = b->eval_json("JSON.stringify(document.querySelectorAll('#sbTabs .tab-item').length)");
    return n.is_number() ? n.get<int>() : -1;
  }
  // The rail's row of the tab whose title is `title`.
  static std::string tab_titled(const std::string& title) {
    return "[...document.querySelectorAll('#sbTabs .tab-item')].find(e => e.querySelector('.tab-title').textContent === '" +
           title + "')";
  }
  // Settles between keys: the chrome has run everything the last key posted to it.
  void settle() { ASSERT_EQ(b->eval("1"), "1") << "the chrome stopped answering scripts"; }

  void panel_keys_and_page_tools() {
    // The panel keys, pressed from the page.
    into_page();
    for (const char* combo : {"ctrl+shift+s", "ctrl+shift+s", "ctrl+h", "ctrl+j", "ctrl+shift+o", "ctrl+shift+a",
                              "ctrl+comma", "ctrl+shift+b", "ctrl+shift+p", "ctrl+alt+h", "ctrl+shift+y", "ctrl+alt+u",
                              "ctrl+shift+e", "ctrl+shift+k", "ctrl+alt+e", "ctrl+shift+y"}) {
      key(combo);
      settle();
    }
    // The developer tools three times: F12 from the page, closed by Ctrl+Shift+I pressed inside the
    // inspector; Ctrl+Shift+I from the page, F12 inside; F12 from the page, F12 again from the page.
    const std::pair<const char*, bool> closes[] = {{"ctrl+shift+i", true}, {"F12", true}, {"F12", false}};
    const char* opens[] = {"F12", "ctrl+shift+i", "F12"};
    for (int i = 0; i < 3; ++i) {
      into_page();
      key(opens[i]);
      settle();
      if (closes[i].second) into_inspector();
      else into_page();
      key(closes[i].first);
      settle();
    }
    // Responsive mode on and off, reader on and off, full screen on and off, mute, clean-up, and the
    // coding-session pane once more.
    for (const char* combo : {"ctrl+shift+m", "ctrl+shift+m", "ctrl+alt+r", "ctrl+alt+r", "F11", "F11", "ctrl+shift+u",
                              "ctrl+alt+k", "ctrl+shift+y"}) {
      into_page();
      key(combo);
      settle();
    }
  }
};

TEST_F(ChromeAfterPanels, TheAddressFieldAndTheRailAnswerAfterEveryPanelAndPageToolThreeTimes) {
  server.route("/red", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Red", kPanelsRed), "text/html"); });
  server.route("/green", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Green", kPanelsGreen), "text/html"); });
  // A page never opened before for each round, in blue and green by turns.
  for (int round = 0; round < 3; ++round)
    server.route("/typed" + std::to_string(round), [round](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, colour_page("Typed" + std::to_string(round), round % 2 == 0 ? kPanelsBlue : kPanelsGreen),
                                    "text/html");
    });
  allow_developer_tools();
  if (HasFatalFailure()) return;
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  open_drawn(server.url("/red"), kPanelsRed, "red", "Red");
  key("ctrl+t");
  ASSERT_TRUE(eventually([&] { return rail_tabs() == 2; }));
  open_drawn(server.url("/green"), kPanelsGreen, "green", "Green");

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    panel_keys_and_page_tools();
    if (HasFatalFailure()) return;
    // Whatever the keys left open, Escape puts away.
    for (int i = 0; i < 3; ++i) key("Escape");
    // Typing into the address field opens a page in the tab that is not red.
    const std::string typed = "Typed" + std::to_string(round);
    const auto colour = round % 2 == 0 ? kPanelsBlue : kPanelsGreen;
    open_drawn(server.url("/typed" + std::to_string(round)), colour, "typed", typed);
    if (HasFatalFailure()) return;
    // A click on the red tab in the rail shows it, and the address field follows; a click on the other
    // tab shows the page just typed.
    click(tab_titled("Red"));
    EXPECT_TRUE(shows(page_shows("red-tab", kPanelsRed), kPanelsRed)) << "a click on the red tab";
    EXPECT_TRUE(eventually([&] { return b->eval("document.getElementById('address').value").find("/red") != std::string::npos; }))
        << b->eval("document.getElementById('address').value");
    click(tab_titled(typed));
    EXPECT_TRUE(shows(page_shows("typed-tab", colour), colour)) << "a click on the other tab";
    if (HasFailure()) return;
  }
  // The chrome answered by itself all along: the watchdog never had to start it again.
  EXPECT_EQ(b->process().err_so_far().find("starting it again"), std::string::npos) << b->process().err_so_far();
}

}  // namespace
}  // namespace quorvel::shell::test

namespace quorvel::shell::test {
namespace {

// A chrome that stops answering (here its script never returns) is noticed and started again, and the
// person finds every tab and a chrome that takes typing and clicks.
TEST_F(ChromeAfterPanels, AChromeThatStopsAnsweringIsStartedAgainWithItsTabs) {
  server.route("/red", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Red", kPanelsRed), "text/html"); });
  server.route("/green", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Green", kPanelsGreen), "text/html"); });
  server.route("/blue", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Blue", kPanelsBlue), "text/html"); });
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  open_drawn(server.url("/red"), kPanelsRed, "red", "Red");
  key("ctrl+t");
  ASSERT_TRUE(eventually([&] { return rail_tabs() == 2; }));
  open_drawn(server.url("/green"), kPanelsGreen, "green", "Green");

  b->eval("setTimeout(() => { for (;;) {} }, 50); 1");
  ASSERT_TRUE(eventually([&] { return b->process().err_so_far().find("stopped answering") != std::string::npos; }))
      << "the stalled chrome was never noticed";
  ASSERT_TRUE(eventually([&] { return rail_tabs() == 2; })) << "the chrome came back with both tabs";
  open_drawn(server.url("/blue"), kPanelsBlue, "typed-after", "Blue");
  click(tab_titled("Red"));
  EXPECT_TRUE(shows(page_shows("red-after", kPanelsRed), kPanelsRed)) << "a click on the red tab";
}

}  // namespace
}  // namespace quorvel::shell::test

namespace quorvel::shell::test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A chrome whose script still runs but that a person's input no longer reaches (an empty widget left over
// it, its view set to take no pointer input) is noticed and started again with its tabs: the person types into the
// address field and clicks a tab in the rail. Each fault in turn, in one browser.
TEST_F(ChromeAfterPanels, AChromeThatGetsNoInputIsStartedAgainWithItsTabs) {
  server.route("/red", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Red", kPanelsRed), "text/html"); });
  server.route("/green", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Green", kPanelsGreen), "text/html"); });
  for (int round = 0; round < 2; ++round)
    server.route("/after" + std::to_string(round), [round](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, colour_page("After" + std::to_string(round), round == 0 ? kPanelsBlue : kPanelsGreen),
                                    "text/html");
    });
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  open_drawn(server.url("/red"), kPanelsRed, "red", "Red");
  key("ctrl+t");
  ASSERT_TRUE(eventually([&] { return rail_tabs() == 2; }));
  open_drawn(server.url("/green"), kPanelsGreen, "green", "Green");

  const std::pair<const char*, const char*> faults[] = {{"cover-chrome", "GtkBox laid over it"},
                                                        {"untargetable-chrome", "the view takes no pointer input"}};
  for (int round = 0; round < 2; ++round) {
    auto [fault, reason] = faults[round];
    SCOPED_TRACE(fault);
    const std::string noticed = std::string("stopped getting input for 10 s (") + reason + ")";
    std::size_t before = occurrences(b->process().err_so_far(), noticed);
    b->send(std::string("fault:") + fault);
    ASSERT_TRUE(eventually([&] { return occurrences(b->process().err_so_far(), noticed) > before; }))
        << "the chrome that gets no input was never noticed: " << b->process().err_so_far();
    ASSERT_TRUE(eventually([&] { return rail_tabs() == 2; })) << "the chrome came back with both tabs";
    const std::string typed = "After" + std::to_string(round);
    const auto colour = round == 0 ? kPanelsBlue : kPanelsGreen;
    open_drawn(server.url("/after" + std::to_string(round)), colour, "typed-after", typed);
    if (HasFatalFailure()) return;
    click(tab_titled("Red"));
    EXPECT_TRUE(shows(page_shows("red-after", kPanelsRed), kPanelsRed)) << "a click on the red tab";
    click(tab_titled(typed));
    EXPECT_TRUE(shows(page_shows("typed-again", colour), colour)) << "a click on the other tab";
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace quorvel::shell::test
