// The Library panel in the real chrome: tabs added in any order stand in their order, each mounted once;
// the arrows (cyclic), Home and End select by keyboard, and the pill is drawn under the selected tab.
#include "shell/e2e/library_screen_support.h"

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
  EXPECT_EQ(js("__lib.mounts.join()"), "\"tc,ta,tb\"");
  ASSERT_TRUE(click("document.getElementById('libraryBtn')"));
  ASSERT_TRUE(until_js("Quorvel.library.selected()", "\"ta\""));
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
  EXPECT_EQ(js("__lib.mounts.length"), "3");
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

}  // namespace
}  // namespace quorvel::shell::test
