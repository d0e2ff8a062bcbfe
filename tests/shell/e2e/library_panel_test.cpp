// The Library panel in the real chrome: tabs added in any order stand in their order, each built once when
// first shown; the arrows (cyclic), Home and End select by keyboard, and the pill is drawn under the
// selected tab.
#include "shell/e2e/library_screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {

TEST_F(LibraryScreen, TabsByKeysWithThePillUnderTheSelectedOne) {
  start();
  if (HasFatalFailure() || IsSkipped()) return;
  // Three tabs of the test's own, added out of order; each counts its mounts and shows.
  js("window.__lib = {mounts: [], shows: []};"
     "[['tc', 'Gamma', 3], ['ta', 'Alpha', 1], ['tb', 'Beta', 2]].forEach(([id, label, order]) =>"
     "  Quorvel.library.addTab({id, label, order, mount: p => { __lib.mounts.push(id); p.textContent = label + ' pane'; },"
     "    onShow: () => { __lib.shows.push(id); }})); 1");
  // Ours come first (order 1 to 3); the browser's own tabs follow them.
  auto all = b->eval_json("JSON.stringify([...document.querySelectorAll('#panel-library [role=tab]')].map(t => t.id.slice(7)))");
  ASSERT_TRUE(all.is_array() && all.size() >= 3) << all.dump();
  EXPECT_EQ(all[0], "ta");
  EXPECT_EQ(all[1], "tb");
  EXPECT_EQ(all[2], "tc");
  EXPECT_EQ(js("__lib.mounts.join()"), "\"\"") << "a tab's pane is built when it is first shown";
  ASSERT_TRUE(click("document.getElementById('libraryBtn')"));
  ASSERT_TRUE(until_js("Quorvel.library.selected()", "\"ta\""));
  EXPECT_EQ(js("__lib.mounts.join() + ' ' + document.getElementById('libpane-ta').textContent"), "\"ta Alpha pane\"");
  ASSERT_TRUE(click("document.getElementById('libtab-ta')"));
  ASSERT_TRUE(until_js("document.activeElement.id", "\"libtab-ta\""));

  // Each key, and the tab it must select (by its place in the list), from the place before.
  const int n = static_cast<int>(all.size());
  struct Step { const char* key; int to; };
  const Step steps[] = {{"Right", 1}, {"Right", 2}, {"Left", 1}, {"Left", 0}, {"Left", n - 1}, {"Right", 0},
                        {"End", n - 1}, {"Home", 0}, {"Right", 1}};
  for (const auto& s : steps) {
    std::string id = all[s.to].get<std::string>();
    key(s.key);
    // The pane of the selected tab shows, the focus stays in the tab list (whatever the pane would focus).
    EXPECT_TRUE(until_js("Quorvel.library.selected() + ' ' + document.activeElement.id + ' ' + "
                         "!document.getElementById('libpane-" + id + "').hidden",
                         "\"" + id + " libtab-" + id + " true\""))
        << s.key << " -> " << id << ": " << js("Quorvel.library.selected()");
  }
  EXPECT_EQ(js("document.querySelectorAll('#panel-library [role=tabpanel]:not([hidden])').length"), "1");
  EXPECT_EQ(js("__lib.mounts.join()"), "\"ta,tb,tc\"") << "each built once, before it was first shown";
  // Shown on each selection, not again when chosen while in view.
  EXPECT_EQ(js("__lib.shows.join()"), n == 3 ? "\"ta,tb,tc,tb,ta,tc,ta,tc,ta,tb\"" : "\"ta,tb,tc,tb,ta,ta,ta,tb\"");

  // The pill (the surface colour) lies under Beta, not under Gamma.
  auto beta = box("document.getElementById('libtab-tb')"), gamma = box("document.getElementById('libtab-tc')");
  auto surface = b->eval_json("JSON.stringify(getComputedStyle(document.querySelector('#panel-library .pill')).backgroundColor"
                              ".match(/\\d+/g).map(Number))");
  ASSERT_TRUE(surface.is_array()) << surface.dump();
  std::array<int, 3> colour{surface[0].get<int>(), surface[1].get<int>(), surface[2].get<int>()};
  auto under = [&](const Shot& s, const std::array<int, 4>& r) { return count_colour(s, r[0], r[1], r[2], r[3], colour, 4); };
  int area = (beta[2] - beta[0]) * (beta[3] - beta[1]);
  Shot shot = display.capture_when(shots.path() / "library.ppm", [&](const Shot& s) { return under(s, beta) > area / 2; });
  EXPECT_GT(under(shot, beta), area / 2);
  EXPECT_LT(under(shot, gamma), area / 10);

  // Escape closes the panel and gives the focus back.
  key("Escape");
  EXPECT_TRUE(until_js("Quorvel.panels.current()", "null"));
  stop();
}

// The recent-tabs switcher: Shift+Ctrl+A lists the tabs most recently used first with the previous one
// chosen; Down and Enter switch to it; typing filters.
TEST_F(LibraryScreen, RecentTabsSwitchToThePreviousTab) {
  qt::HttpServer server;
  for (const char* name : {"/one", "/two", "/three"})
    server.route(name, [name](const qt::HttpRequest&) {
      return qt::HttpResponse::text(200, std::string("<!doctype html><title>Page ") + (name + 1) + "</title>", "text/html");
    });
  start();
  if (HasFatalFailure() || IsSkipped()) return;
  std::vector<int> ids;  // the tabs of one, two and three
  for (const char* name : {"/one", "/two", "/three"}) {
    std::size_t skip = b->messages().size();
    if (!ids.empty()) b->send(R"({"cmd":"tab.new"})");
    b->send(base::json{{"cmd", "navigate"}, {"url", server.url(name)}}.dump());
    auto open = b->find_message_after(skip, [&](const base::json& m) {
      return m.value("type", "") == "gate" && m.value("state", "") == "open" && m.value("url", "") == server.url(name);
    }, kPatience);
    ASSERT_TRUE(open) << b->process().err_so_far();
    ids.push_back(open->value("tab", 0));
  }
  // One, then three again: three is on screen and one the previous tab.
  for (int id : {ids[0], ids[2]}) {
    std::size_t skip = b->messages().size();
    b->send(base::json{{"cmd", "tab.activate"}, {"tab", id}}.dump());
    ASSERT_TRUE(b->wait_for_message_after(skip, [&](const base::json& m) {
      return m.value("type", "") == "tabs" && m.value("active", 0) == id;
    }));
  }
  ASSERT_TRUE(click("document.getElementById('address')"));
  key("shift+ctrl+a");
  ASSERT_TRUE(until_js("Quorvel.panels.current()", "\"recent-tabs\"")) << b->process().out_so_far();
  EXPECT_EQ(js("[...document.querySelectorAll('#recentTabsList .rt-title')].map(e => e.textContent).join()"),
            "\"Page three,Page one,Page two\"");
  auto chosen = box("document.querySelector('#recentTabsList [aria-selected=true]')");
  EXPECT_EQ(js("document.querySelector('#recentTabsList [aria-selected=true] .rt-title').textContent"), "\"Page one\"");
  auto accent = [&](const Shot& s) { return count_colour(s, chosen[0], chosen[1], chosen[2], chosen[3], {0x5b, 0x3f, 0xd0}, 12); };
  int area = (chosen[2] - chosen[0]) * (chosen[3] - chosen[1]);
  Shot shot = display.capture_when(shots.path() / "recent.ppm", [&](const Shot& s) { return accent(s) > area / 2; });
  EXPECT_GT(accent(shot), area / 2);

  std::size_t skip = command_count();
  key("Down");
  ASSERT_TRUE(until_js("document.activeElement.id", "\"recentTabsList\""));
  key("Return");
  auto sent = wait_command(skip, "tab.activate");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->value("tab", 0), ids[0]);
  EXPECT_TRUE(until_js("Quorvel.panels.current()", "null"));

  // Typing filters; Enter in the field takes the chosen match.
  key("shift+ctrl+a");
  ASSERT_TRUE(until_js("document.activeElement.id", "\"recentTabsFilter\""));
  type("two");
  ASSERT_TRUE(until_js("[...document.querySelectorAll('#recentTabsList .rt-title')].map(e => e.textContent).join()", "\"Page two\""));
  skip = command_count();
  key("Return");
  sent = wait_command(skip, "tab.activate");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->value("tab", 0), ids[1]);
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
