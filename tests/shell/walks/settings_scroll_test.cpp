// The settings panel scrolled by the wheel, as a person reads down it: its header (the title and Done)
// stays at the very top of the sidebar with nothing of the panel drawn above it, and the sections pass
// under it, never over it. The shortcut sheet opened from there by its key starts at its top, its first
// group in sight, not where the settings were scrolled to. In English and Arabic.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

class SettingsScroll : public Walk, public ::testing::WithParamInterface<const char*> {};

TEST_P(SettingsScroll, TheHeaderStaysOnTopAndTheNextPanelOpensAtItsTop) {
  in_language(GetParam());
  if (HasFatalFailure()) return;
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  click("document.getElementById('address')");
  key("ctrl+comma");
  ASSERT_TRUE(eventually_drawn("document.getElementById('panel-settings')", [](const std::string& t) { return !t.empty(); }));
  // The wheel over the sidebar's middle, notch by notch, until the panel has scrolled well past its top.
  auto side = b->eval_json("(() => { const r = document.getElementById('sidebar').getBoundingClientRect();"
                           " return JSON.stringify([Math.round((r.left + r.right) / 2), Math.round((r.top + r.bottom) / 2)]); })()");
  ASSERT_TRUE(side.is_array());
  const int x = side[0].get<int>() + input->dx(), y = side[1].get<int>() + input->dy();
  EXPECT_TRUE(eventually([&] {
    if (b->eval("document.getElementById('sidebar').scrollTop > 200") == "true") return true;
    (void)input->click(x, y, 5);
    return false;
  })) << "the wheel scrolled the panel";
  // What is drawn along the sidebar's top rows, across its width: the header, or the sidebar's own
  // background, never a section of the panel.
  const std::string above =
      "(() => { const s = document.getElementById('sidebar').getBoundingClientRect();"
      " const h = document.querySelector('#panel-settings .panel-header').getBoundingClientRect(); const seen = [];"
      " for (let y = s.top + 1; y < h.top + 4; y += 2) for (let x = s.left + 16; x < s.right - 16; x += 24) {"
      "   const e = document.elementFromPoint(x, y);"
      "   if (e && !e.closest('.panel-header') && e.id !== 'sidebar' && e.id !== 'panelHost' && e.id !== 'panel-settings')"
      "     seen.push(e.tagName + '.' + e.className + '@' + Math.round(y - s.top)); }"
      " return JSON.stringify({top: Math.round(h.top - s.top), seen: seen.slice(0, 4)}); })()";
  base::json drawn;
  EXPECT_TRUE(eventually([&] {
    drawn = b->eval_json(above);
    return drawn.is_object() && drawn["seen"].empty() && drawn.value("top", 99) <= 1;
  })) << drawn.dump();

  // The shortcut sheet by its key: its filter and first group are drawn at the sidebar's top.
  key("ctrl+slash");
  ASSERT_TRUE(eventually_drawn("document.getElementById('panel-shortcuts')", [](const std::string& t) { return !t.empty(); }));
  const std::string first_in_sight =
      "(() => { const s = document.getElementById('sidebar').getBoundingClientRect();"
      " const f = document.querySelector('#panel-shortcuts .sc-filter').getBoundingClientRect();"
      " const g = document.querySelector('#panel-shortcuts .sc-sheet h3').getBoundingClientRect();"
      " return f.top >= s.top && g.bottom <= s.bottom; })()";
  EXPECT_TRUE(eventually([&] { return b->eval(first_in_sight) == "true"; }))
      << "scrolled by " << b->eval("document.getElementById('sidebar').scrollTop");
}

INSTANTIATE_TEST_SUITE_P(Languages, SettingsScroll, ::testing::Values("en", "ar"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quorvel::shell::test
