// The page's context menu, through the mouse's right button and the menu's keys: a link's menu opens it in
// a new private tab or a new tab, and copies its address.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kMenuPage{200, 120, 20};

class PageMenu : public Walk {
 protected:
  // Opens a page whose big link leads to /target, and waits until it is drawn.
  void open_link_page() {
    server.route("/menu", [](const qt::HttpRequest&) {
      return qt::HttpResponse::text(
          200,
          colour_page("Menu", kMenuPage,
                      "<a id=pop href=\"/target\" style=\"display:block;height:160px;font-size:40px\">The other page</a>"),
          "text/html");
    });
    server.route("/target", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Target", {40, 70, 200}), "text/html"); });
    start();
    if (IsSkipped() || HasFatalFailure()) return;
    locate();
    std::size_t mark = b->messages().size();
    go(server.url("/menu"));
    ASSERT_TRUE(gate_state("open", server.url("/menu"), mark));
    ASSERT_TRUE(shows(page_shows("menu", kMenuPage), kMenuPage));
  }

  // Right-clicks the link until its menu is up (`before`: the windows shown without it). On a busy
  // machine a right press now and then opens no menu; a person presses again, and so does the walk.
  void open_link_menu(int before) {
    auto a = page_area();
    bool opened = false;
    for (auto end = std::chrono::steady_clock::now() + kPatience; !opened && std::chrono::steady_clock::now() < end;) {
      ASSERT_TRUE(input->click(a[0] + 120, a[1] + 140, 3));
      opened = eventually([&] { return input->visible_windows() > before; }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(opened) << "the link's menu opened";
  }
};

TEST_F(PageMenu, ALinksMenuOpensItInANewPrivateTab) {
  open_link_page();
  if (IsSkipped() || HasFatalFailure()) return;
  const int before = input->visible_windows();
  open_link_menu(before);
  if (HasFatalFailure()) return;
  // The second item, after "Open Link in New Tab".
  key("Down");
  key("Down");
  key("Return");
  ASSERT_TRUE(eventually([&] {
    return b->eval("[...document.querySelectorAll('#sbTabs .tab-item')].some(e => e.classList.contains('private'))") == "true";
  })) << "a private tab opened";
  EXPECT_TRUE(wait_for_path(server, "/target")) << "the private tab loads the link";
}

// The link's menu offers what the engine's own menu offers a person: "Copy Link Address" puts the link
// where Ctrl+V in the address field finds it, and "Open Link in New Tab" opens an ordinary tab.
TEST_F(PageMenu, ALinksMenuCopiesItsAddressAndOpensItInANewTab) {
  open_link_page();
  if (IsSkipped() || HasFatalFailure()) return;
  const int before = input->visible_windows();
  auto menu_item = [&](int downs) {
    open_link_menu(before);
    if (HasFatalFailure()) return;
    for (int i = 0; i < downs; ++i) key("Down");
    key("Return");
    ASSERT_TRUE(eventually([&] { return input->visible_windows() <= before; })) << "the menu closed";
  };
  // The fourth item: after the two tab items and "Download Linked File".
  menu_item(4);
  if (HasFatalFailure()) return;
  click("document.getElementById('address')");
  key("ctrl+a");
  key("ctrl+v");
  EXPECT_TRUE(eventually([&] {
    return b->eval_json("JSON.stringify(document.getElementById('address').value)") == base::json(server.url("/target"));
  })) << b->eval_json("JSON.stringify(document.getElementById('address').value)").dump();
  key("Escape");
  // The first item.
  menu_item(1);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(eventually([&] { return b->eval("document.querySelectorAll('#sbTabs .tab-item').length") == "2"; })) << "a tab opened";
  EXPECT_EQ(b->eval("document.querySelectorAll('#sbTabs .tab-item.private').length"), "0") << "an ordinary one";
  EXPECT_TRUE(wait_for_path(server, "/target")) << "the new tab loads the link";
}

}  // namespace
}  // namespace quorvel::shell::test
