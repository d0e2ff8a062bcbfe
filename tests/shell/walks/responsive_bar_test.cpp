// The responsive mode's bar beside an open read pane: every control is drawn whole inside the page area
// (the bar takes a second line rather than cut "Rotate" at its edge), the device frame starts under the
// bar, and Rotate, clicked as a person clicks it, turns the frame. In English and German.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

class ResponsiveBar : public Walk, public ::testing::WithParamInterface<const char*> {};

TEST_P(ResponsiveBar, EveryControlIsDrawnWholeAndRotateTurnsTheFrame) {
  server.route("/wide", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Wide", {30, 120, 160}), "text/html"); });
  in_language(GetParam());
  if (HasFatalFailure()) return;
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/wide"));
  ASSERT_TRUE(gate_state("open", server.url("/wide"), mark));
  click("document.getElementById('address')");
  key("ctrl+shift+m");
  ASSERT_TRUE(eventually_drawn("document.querySelector('.resp-bar')", [](const std::string& t) { return !t.empty(); }));
  // Each control's box against the bar's and the page area's, and the frame's top against the bar's foot.
  const std::string layout =
      "(() => { const bar = document.querySelector('.resp-bar').getBoundingClientRect();"
      " const area = document.getElementById('viewport').getBoundingClientRect();"
      " const cut = [...document.querySelectorAll('.resp-bar > *')].filter(e => e.getClientRects().length).filter(e => {"
      "   const r = e.getBoundingClientRect(); return r.left < Math.max(bar.left, area.left) - 1 || r.right > Math.min(bar.right, area.right) + 1"
      "   || r.top < bar.top - 1 || r.bottom > bar.bottom + 1; }).map(e => e.textContent || e.tagName);"
      " const frame = document.querySelector('.resp-frame').getBoundingClientRect();"
      " return JSON.stringify({cut: cut, under: frame.top >= bar.bottom - 1, bar: Math.round(bar.bottom), frame: Math.round(frame.top)}); })()";
  base::json drawn;
  EXPECT_TRUE(eventually([&] {
    drawn = b->eval_json(layout);
    return drawn.is_object() && drawn["cut"].empty() && drawn["under"] == true;
  })) << drawn.dump();
  auto size = [&] {
    auto st = b->eval_json("JSON.stringify(Quorvel.responsive.state())");
    return std::pair{st.value("w", 0), st.value("h", 0)};
  };
  auto before = size();
  click("[...document.querySelectorAll('.resp-bar button')].find(e => e.textContent === '" +
        std::string(GetParam() == std::string("de") ? "Drehen" : "Rotate") + "')");
  EXPECT_TRUE(eventually([&] { return size() == std::pair{before.second, before.first}; }))
      << size().first << "x" << size().second;
}

INSTANTIATE_TEST_SUITE_P(Languages, ResponsiveBar, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quorvel::shell::test
