// Two keys of the shortcut sheet whose work shows in the page and in the card, each pressed as a person
// presses it while the page has the keyboard and while the address field has it: Recheck (Ctrl+Alt+E),
// after which the card says it checks the page again and then gives its verdict, and Follow a link with
// the keyboard (Ctrl+Shift+F), whose letters drawn over the page's links lead, typed, to the link's page.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kPageWithLink{20, 160, 90}, kLinkedPage{40, 70, 200};
// The link hints' labels, drawn over the page.
constexpr std::array<int, 3> kHintLabel{0xff, 0xf3, 0xd6};

class PageToolKeys : public Walk {
 protected:
  void serve_and_open_green() {
    server.route("/green", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, colour_page("Green", kPageWithLink,
                                                     "<a href='/blue' style='font-size:40px;color:#fff'>To the blue page</a>"),
                                    "text/html");
    });
    server.route("/blue", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Blue", kLinkedPage), "text/html"); });
    start();
    if (IsSkipped() || HasFatalFailure()) return;
    locate();
    open_green();
  }
  void open_green() {
    std::size_t mark = b->messages().size();
    go(server.url("/green"));
    ASSERT_TRUE(gate_state("open", server.url("/green"), mark)) << b->process().err_so_far();
    ASSERT_TRUE(shows(page_shows("green", kPageWithLink), kPageWithLink));
  }
  // The keyboard where the person works: in the page (a click on a quiet spot of it) or in the address field.
  void work_there(bool from_address) {
    if (from_address) {
      click("document.getElementById('address')");
      return;
    }
    auto a = page_area();
    ASSERT_TRUE(input->click((a[0] + a[2]) / 2, (a[1] + 3 * a[3]) / 4));
    ASSERT_TRUE(eventually([&] { return b->eval("document.hasFocus()") == "false"; })) << "the page took the keyboard";
  }
  static std::string where(bool from_address) { return from_address ? " from the address field" : " from the page"; }
};

constexpr char kCardLine[] = "document.querySelector('#meterBlock .verdict-text')";

TEST_F(PageToolKeys, RecheckShowsTheCardCheckingAgainThenItsVerdict) {
  serve_and_open_green();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(eventually_drawn(kCardLine, [](const std::string& t) { return t.find("AI-built score 0 of 100") != std::string::npos; }))
      << drawn_text(kCardLine);
  for (bool from_address : {false, true}) {
    work_there(from_address);
    // Every line the card draws from here on, read as it is drawn: the check may be short.
    b->eval("window.__lines = []; new MutationObserver(() => __lines.push(" + std::string(kCardLine) +
            ".innerText)).observe(" + kCardLine + ", {childList: true, characterData: true, subtree: true}); 1");
    std::size_t mark = b->messages().size();
    key("ctrl+alt+e");
    EXPECT_TRUE(eventually([&] { return b->eval("__lines.includes('Checking this page\\u2026')") == "true"; }))
        << "Ctrl+Alt+E" << where(from_address) << ": the card never said it checks again; lines "
        << b->eval("JSON.stringify(__lines)");
    EXPECT_TRUE(b->wait_for_message_after(mark, [&](const base::json& m) {
      return is_type(m, "report") && m["report"].value("url", "") == server.url("/green");
    })) << "Ctrl+Alt+E" << where(from_address) << " judged the page again";
    EXPECT_TRUE(eventually_drawn(kCardLine, [](const std::string& t) { return t.find("AI-built score 0 of 100") != std::string::npos; }))
        << "the verdict is back" << where(from_address) << ": " << drawn_text(kCardLine);
  }
}

TEST_F(PageToolKeys, FollowLinksDrawsLettersOverTheLinksAndTypingThemFollowsTheLink) {
  serve_and_open_green();
  if (IsSkipped() || HasFatalFailure()) return;
  for (bool from_address : {false, true}) {
    work_there(from_address);
    key("ctrl+shift+f");
    Shot hinted = capture_when("hints", [&](const Shot& s) { return in_page_area(s, kHintLabel) > 100; });
    ASSERT_GT(in_page_area(hinted, kHintLabel), 100) << "Ctrl+Shift+F" << where(from_address) << " drew no letters";
    // The page's one link carries the first label; typed, it leads to the link's page.
    type("aa");
    EXPECT_TRUE(shows(page_shows("followed", kLinkedPage), kLinkedPage))
        << "typing the letters" << where(from_address) << " followed the link";
    if (!from_address) open_green();
  }
}

}  // namespace
}  // namespace quorvel::shell::test
