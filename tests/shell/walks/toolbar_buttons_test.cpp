// The Library and the memory-and-CPU buttons side by side in the toolbar: each has a name of its own, they
// are drawn differently, and a click on each opens its own panel.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

class ToolbarButtons : public Walk {
 protected:
  // The button's drawn pixels, dark or light, in its box on the shot.
  std::vector<bool> ink(const Shot& s, const std::string& id) {
    auto r = b->eval_json("(() => { const r = document.getElementById('" + id + "').getBoundingClientRect();"
                          " return JSON.stringify([r.left, r.top, r.width, r.height]); })()");
    std::vector<bool> out;
    if (!r.is_array()) return out;
    int x0 = r[0].get<int>() + input->dx(), y0 = r[1].get<int>() + input->dy(), w = r[2].get<int>(), h = r[3].get<int>();
    for (int y = y0; y < y0 + h && y < s.height; ++y)
      for (int x = x0; x < x0 + w && x < s.width; ++x) {
        auto px = s.at(x, y);
        out.push_back(px[0] + px[1] + px[2] < 3 * 128);
      }
    return out;
  }
};

TEST_F(ToolbarButtons, LibraryAndMemoryButtonsAreToldApart) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  const std::string names = "JSON.stringify(['libraryBtn', 'perfBtn'].map(id => { const e = document.getElementById(id);"
                            " return e && e.getClientRects().length ? e.getAttribute('aria-label') : null; }))";
  ASSERT_TRUE(eventually([&] { return b->eval_json(names) == base::json({"Library", "Show memory and CPU"}); }))
      << b->eval_json(names).dump();
  Shot s = capture_screen(managed->display(), shots.path() / "buttons.ppm");
  auto library = ink(s, "libraryBtn"), perf = ink(s, "perfBtn");
  ASSERT_EQ(library.size(), perf.size()) << "the two buttons are of one size";
  std::size_t differ = 0, inked = 0;
  for (std::size_t i = 0; i < library.size(); ++i) {
    differ += library[i] != perf[i];
    inked += perf[i];
  }
  EXPECT_GT(inked, 10u) << "the memory button draws its mark";
  EXPECT_GT(differ, 20u) << "the two marks differ";
  struct Case {
    const char* button;
    const char* panel;
  } cases[] = {{"libraryBtn", "panel-library"}, {"perfBtn", "panel-performance"}};
  for (const Case& c : cases) {
    click(std::string("document.getElementById('") + c.button + "')");
    EXPECT_TRUE(eventually([&] {
      return b->eval(std::string("(() => { const p = document.getElementById('") + c.panel + "'); return !!p && !p.hidden; })()") == "true";
    })) << c.button << " opens " << c.panel;
    key("Escape");
  }
}

}  // namespace
}  // namespace quorvel::shell::test
