// The page's context menu, through the mouse's right button and the menu's keys: a link's menu opens it in
// a new private tab or a new tab, and copies its address.
#include <set>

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

// The page's menu, a link's menu and the settings' language list are drawn as menus, with no black frame
// around them: the outer ring of each menu's window holds next to no black, on either drawing path (the
// test runs on both).
TEST_F(PageMenu, ThePageAndLinkMenusAreDrawnWithoutABlackFrame) {
  open_link_page();
  if (IsSkipped() || HasFatalFailure()) return;
  auto windows = [&] {
    std::set<std::string> ids;
    std::istringstream listed(input->out({"search", "--onlyvisible", "--maxdepth", "1", "--name", ""}));
    for (std::string id; std::getline(listed, id);)
      if (!id.empty()) ids.insert(id);
    return ids;
  };
  struct Spot {
    const char* name;
    int x, y;  // inside the page area, pressed with the right button; {0, 0}: the language list
  };
  const Spot spots[] = {{"link-menu", 120, 140}, {"page-menu", 500, 420}, {"language-list", 0, 0}};
  for (const Spot& spot : spots) {
    SCOPED_TRACE(spot.name);
    const bool list = spot.x == 0;
    if (list) {
      // Settings, by its key, and its language list brought into view.
      click("document.getElementById('address')");
      key("ctrl+comma");
      ASSERT_TRUE(eventually([&] { return b->eval("Quorvel.visible(document.querySelector('select[data-key=interface_language]'))") == "true"; }));
      b->eval("document.querySelector('select[data-key=interface_language]').scrollIntoView({block: 'center'}); 1");
    }
    const auto before = windows();
    auto a = page_area();
    std::string menu;
    for (auto end = std::chrono::steady_clock::now() + kPatience; menu.empty() && std::chrono::steady_clock::now() < end;) {
      if (list) {
        auto at = input->wait_centre(*b, "document.querySelector('select[data-key=interface_language]')");
        ASSERT_TRUE(at);
        ASSERT_TRUE(input->click(at->first, at->second, 1));
      } else {
        ASSERT_TRUE(input->click(a[0] + spot.x, a[1] + spot.y, 3));
      }
      eventually([&] {
        for (const auto& id : windows())
          if (!before.contains(id)) menu = id;
        return !menu.empty();
      }, std::chrono::seconds(10));
    }
    ASSERT_FALSE(menu.empty()) << "the menu opened";
    std::map<std::string, int> g;
    std::istringstream shell(input->out({"getwindowgeometry", "--shell", menu}));
    for (std::string line; std::getline(shell, line);)
      if (auto eq = line.find('='); eq != std::string::npos && line.substr(eq + 1).find_first_not_of("0123456789") == std::string::npos)
        g[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
    ASSERT_TRUE(g.contains("X") && g.contains("Y") && g["WIDTH"] > 20 && g["HEIGHT"] > 20) << input->out({"getwindowgeometry", "--shell", menu});
    const int x0 = g["X"], y0 = g["Y"], x1 = x0 + g["WIDTH"], y1 = y0 + g["HEIGHT"];
    // The black pixels of the window's outer 3 px ring, and how many the ring holds.
    auto ring_black = [&](const Shot& s) {
      int black = 0;
      for (int y = std::max(y0, 0); y < std::min(y1, s.height); ++y)
        for (int x = std::max(x0, 0); x < std::min(x1, s.width); ++x)
          if ((x < x0 + 3 || x >= x1 - 3 || y < y0 + 3 || y >= y1 - 3) && near_colour(s.at(x, y), {0, 0, 0}, 24)) ++black;
      return black;
    };
    const int ring = 2 * 3 * (x1 - x0) + 2 * 3 * (y1 - y0);
    // Once the menu's middle is drawn (neither the page's colour nor a window not yet drawn), its ring is
    // read.
    Shot shot = capture_when(spot.name, [&](const Shot& s) {
      if (s.width <= x1 || s.height <= y1) return false;
      auto mid = s.at((x0 + x1) / 2, (y0 + y1) / 2);
      return !near_colour(mid, kMenuPage, 10) && !near_colour(mid, {0, 0, 0}, 24);
    });
    EXPECT_LT(ring_black(shot), ring / 20) << "black pixels in the menu's outer ring of " << ring;
    key("Escape");
    ASSERT_TRUE(eventually([&] { return !windows().contains(menu); })) << "the menu closed";
  }
}

}  // namespace
}  // namespace quorvel::shell::test
