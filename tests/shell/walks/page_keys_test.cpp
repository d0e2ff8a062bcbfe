// The keys of the shortcut sheet that act on the page, each pressed as a person presses it while the page
// has the keyboard and while the address field has it: Back and Forward again and again, the Start page
// key followed by a reload and Back, and the developer tools key that opens them and closes them again. What each did
// is read from the page area on screen. The page ruler, opened by its button, closes at Escape.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kGreenPage{20, 160, 90}, kBluePage{40, 70, 200};

class PageKeys : public Walk {
 protected:
  void open_drawn(const std::string& url, std::array<int, 3> rgb, const std::string& name) {
    std::size_t mark = b->messages().size();
    go(url);
    ASSERT_TRUE(gate_state("open", url, mark)) << b->process().err_so_far();
    ASSERT_TRUE(shows(page_shows(name, rgb), rgb)) << name;
  }
  // Green, then blue, in one tab, typed into the address field.
  void two_pages() {
    server.route("/green", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Green", kGreenPage), "text/html"); });
    server.route("/blue", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Blue", kBluePage), "text/html"); });
    allow_developer_tools();
    if (HasFatalFailure()) return;
    start();
    if (IsSkipped() || HasFatalFailure()) return;
    locate();
    open_drawn(server.url("/green"), kGreenPage, "green");
    open_drawn(server.url("/blue"), kBluePage, "blue");
  }
  // The keyboard where the person works: in the page (a click into it) or in the address field.
  void work_there(bool from_address) {
    if (from_address) {
      click("document.getElementById('address')");
      return;
    }
    // High in the page area: the developer tools, when open, take its lower part.
    auto a = page_area();
    ASSERT_TRUE(input->click((a[0] + a[2]) / 2, (3 * a[1] + a[3]) / 4));
    ASSERT_TRUE(eventually([&] { return b->eval("document.hasFocus()") == "false"; })) << "the page took the keyboard";
  }
  // Back and Forward three times in a row each, then the Start page key followed by a reload and Back.
  void back_forward_and_start_page(bool from_address) {
    two_pages();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string where = from_address ? " from the address field" : " from the page";
    // Back and Forward, three times in a row each: every press is taken.
    for (int round = 0; round < 3; ++round) {
      work_there(from_address);
      key("alt+Left");
      EXPECT_TRUE(shows(page_shows("back", kGreenPage), kGreenPage)) << "Alt+Left" << where << ", round " << round;
      work_there(from_address);
      key("alt+Right");
      EXPECT_TRUE(shows(page_shows("forward", kBluePage), kBluePage)) << "Alt+Right" << where << ", round " << round;
    }
    // The Start page key shows the start page in the tab, and Back brings the page before it again.
    work_there(from_address);
    key("ctrl+shift+h");
    Shot home = capture_when("home", [&](const Shot& s) { return share(s, kBluePage) < 5; });
    EXPECT_LT(share(home, kBluePage), 5) << "Ctrl+Shift+H" << where << " shows the start page";
    EXPECT_TRUE(eventually_drawn("document.querySelector('#sbTabs .tab-item[aria-selected=\"true\"]')",
                                 [](const std::string& t) { return t.find("Start page") != std::string::npos; }))
        << drawn_text("document.querySelector('#sbTabs .tab-item[aria-selected=\"true\"]')");
    // Reloaded, it is the start page again, not an empty page.
    work_there(from_address);
    key("F5");
    EXPECT_TRUE(eventually([&] { return b->page_eval("document.body.innerText.trim().length > 0") == "true"; }))
        << "F5" << where << " on the start page";
    EXPECT_TRUE(eventually_drawn("document.querySelector('#sbTabs .tab-item[aria-selected=\"true\"]')",
                                 [](const std::string& t) { return t.find("Start page") != std::string::npos; }));
    work_there(from_address);
    key("alt+Left");
    ASSERT_TRUE(shows(page_shows("home-back", kBluePage), kBluePage)) << "Alt+Left after Ctrl+Shift+H" << where;
  }
  // The share of the page area drawn in `rgb`, in per cent.
  int share(const Shot& s, std::array<int, 3> rgb) {
    auto a = area_now();
    long all = static_cast<long>(a[2] - a[0]) * (a[3] - a[1]);
    return all > 0 ? static_cast<int>(100L * in_page_area(s, rgb) / all) : 0;
  }
};

TEST_F(PageKeys, BackForwardAndTheStartPageFromThePage) { back_forward_and_start_page(false); }
TEST_F(PageKeys, BackForwardAndTheStartPageFromTheAddressField) { back_forward_and_start_page(true); }

TEST_F(PageKeys, TheDeveloperToolsKeyOpensAndClosesThemFromThePageAndTheAddressField) {
  two_pages();
  if (IsSkipped() || HasFatalFailure()) return;
  // The developer tools key opens them (they take the lower part of the page area) and, pressed again,
  // puts them away, from the page and from the address field.
  for (bool from_address : {false, true}) {
    const std::string where = from_address ? " from the address field" : " from the page";
    work_there(from_address);
    key("ctrl+shift+i");
    Shot open = capture_when("devtools-open", [&](const Shot& s) { return share(s, kBluePage) < 80; });
    EXPECT_LT(share(open, kBluePage), 80) << "Ctrl+Shift+I" << where << " opens the developer tools";
    work_there(from_address);
    key("ctrl+shift+i");
    Shot closed = capture_when("devtools-closed", [&](const Shot& s) { return share(s, kBluePage) > 95; });
    EXPECT_GT(share(closed, kBluePage), 95) << "Ctrl+Shift+I" << where << " again closes them";
  }
}

// The page ruler opened by its button, clicked as a person clicks it, closes at the Escape pressed right
// after: the keyboard went to the page, where the ruler reads its keys.
TEST_F(PageKeys, TheRulerOpenedByItsButtonClosesAtEscape) {
  two_pages();
  if (IsSkipped() || HasFatalFailure()) return;
  const std::string rulers =
      "[...document.documentElement.children].filter(e => e.shadowRoot &&"
      " e.shadowRoot.querySelector('[aria-label=\"Quorvel Page ruler\"]')).length";
  click("document.getElementById('rulerButton')");
  ASSERT_TRUE(eventually([&] { return b->page_eval(rulers) == "1"; })) << "the ruler opened";
  ASSERT_TRUE(eventually([&] { return b->eval("document.hasFocus()") == "false"; })) << "the page has the keyboard";
  key("Escape");
  EXPECT_TRUE(eventually([&] { return b->page_eval(rulers) == "0"; })) << "Escape closed the ruler";
}

}  // namespace
}  // namespace quorvel::shell::test
