// The keys of the shortcut sheet that open a screen of the chrome, each pressed as a person presses it
// while the page has the keyboard and while the address field has it: each time the screen is drawn, and
// the same key (or Escape) puts it away again. A key taken from the page selects nothing in it.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

struct Screen {
  const char* keys;
  const char* element;  // what is drawn once the key did its work
  const char* away;     // the key that puts it away
};

// The chrome's screens reached from the sheet.
constexpr Screen kScreens[] = {
    {"ctrl+comma", "document.getElementById('panel-settings')", "Escape"},
    {"ctrl+slash", "document.getElementById('panel-shortcuts')", "Escape"},
    {"ctrl+h", "document.getElementById('libpane-history')", "Escape"},
    {"ctrl+j", "document.getElementById('libpane-downloads')", "Escape"},
    {"ctrl+shift+o", "document.getElementById('libpane-bookmarks')", "Escape"},
    {"ctrl+shift+m", "document.querySelector('.resp-bar')", "ctrl+shift+m"},
    {"ctrl+shift+y", "document.getElementById('sessionPane')", "ctrl+shift+y"},
};

class ShortcutSheet : public Walk {};

TEST_F(ShortcutSheet, EachScreenKeyWorksFromThePageAndFromTheAddressField) {
  server.route("/green", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(200, colour_page("Green", {20, 160, 90}), "text/html");
  });
  start();
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/green"));
  ASSERT_TRUE(gate_state("open", server.url("/green"), mark));
  auto area = page_area();
  for (bool from_address : {false, true}) {
    for (const Screen& s : kScreens) {
      // Where the keyboard is before the key: in the page (a click into it) or in the address field.
      if (from_address) {
        click("document.getElementById('address')");
      } else {
        ASSERT_TRUE(input->click((area[0] + area[2]) / 2, (area[1] + area[3]) / 2));
        ASSERT_TRUE(eventually([&] { return b->eval("document.hasFocus()") == "false"; })) << "the page took the keyboard";
      }
      key(s.keys);
      EXPECT_TRUE(eventually_drawn(s.element, [](const std::string& t) { return !t.empty(); }))
          << s.keys << (from_address ? " from the address field" : " from the page") << " drew nothing";
      // The key the browser took did not also do the page's own work (Ctrl+/ selects a whole page).
      if (!from_address) {
        EXPECT_EQ(b->page_eval("String(getSelection()).length"), "0") << s.keys << " selected the page's text";
      }
      key(s.away);
      EXPECT_TRUE(eventually_drawn(s.element, [](const std::string& t) { return t.empty(); }))
          << s.away << " did not put away what " << s.keys << " opened";
    }
  }
}

}  // namespace
}  // namespace quorvel::shell::test
