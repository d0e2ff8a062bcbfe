// The tour taken from its help button while the Library is open, each step reached by Next as a person
// clicks it: every step's pop-over is drawn whole on top, over the Library's header and lists beneath it.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

class TourOverPanel : public Walk {};

TEST_F(TourOverPanel, EachStepIsDrawnOverTheOpenLibrary) {
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  click("document.getElementById('address')");
  key("ctrl+h");
  ASSERT_TRUE(eventually_drawn("document.getElementById('libpane-history')", [](const std::string& t) { return !t.empty(); }));
  click("document.getElementById('help')");
  // The points of the step's box where something else is drawn on top of it, and whether the box lies
  // over the Library.
  const std::string covered =
      "(() => { const t = document.getElementById('tour'); if (!t || t.hidden) return 'null';"
      " const r = t.getBoundingClientRect(), l = document.getElementById('panel-library').getBoundingClientRect();"
      " const over = r.left < l.right && r.right > l.left && r.top < l.bottom && r.bottom > l.top; const under = [];"
      " for (let y = r.top + 3; y < r.bottom - 2; y += 8) for (let x = r.left + 3; x < r.right - 2; x += 12) {"
      "   const e = document.elementFromPoint(x, y); if (!e || !e.closest('#tour')) under.push((e ? e.className : '') + '@' + Math.round(x) + ',' + Math.round(y)); }"
      " return JSON.stringify({step: t.dataset.step, over: over, under: under.slice(0, 4)}); })()";
  bool over_library = false;
  std::string last;
  for (int at = 0; at < 3; ++at) {
    SCOPED_TRACE(at);
    base::json drawn;
    EXPECT_TRUE(eventually([&] {
      drawn = b->eval_json(covered);
      return drawn.is_object() && drawn.value("step", "") != last && drawn["under"].empty();
    })) << drawn.dump();
    if (!drawn.is_object()) break;
    last = drawn.value("step", "");
    if (drawn.value("over", false)) over_library = true;
    if (b->eval("document.getElementById('tourNext').textContent === 'Next'") != "true") break;
    click("document.getElementById('tourNext')");
  }
  EXPECT_TRUE(over_library) << "no step lay over the Library: the walk shows nothing";
}

}  // namespace
}  // namespace quorvel::shell::test
