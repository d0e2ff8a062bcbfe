// What a tab's row keeps on screen: a tab pinned from its menu shows a pin, and in the compact tab style
// (chosen in Settings) the row keeps its verdict badge and pin beside the icon. In English and German.
#include "shell/walks/walk_support.h"

namespace quorvel::shell::test {
namespace {

constexpr std::array<int, 3> kMarksPage{90, 60, 150};
constexpr std::array<int, 3> kUnlikelyBadge{46, 125, 50};  // the badge of a page not AI-built

struct MarkWords {
  const char* tag;
  const char* pinned;  // the pin's label
};

const MarkWords kMarkWords[] = {{"en", "Pinned tab"}, {"de", "Angehefteter Tab"}};

class TabMarks : public Walk, public ::testing::WithParamInterface<MarkWords> {
 protected:
  // The on-screen box of the active row's `part` (x0, y0, x1, y1), or nothing when it is not drawn.
  std::optional<std::array<int, 4>> drawn_box(const std::string& part) {
    auto r = b->eval_json("(() => { const e = document.querySelector('#sbTabs .tab-item.active " + part + "');"
                          " if (!e || !e.getClientRects().length) return 'null'; const r = e.getBoundingClientRect();"
                          " if (r.width < 4 || r.height < 4) return 'null';"
                          " return JSON.stringify([r.left, r.top, r.right, r.bottom]); })()");
    if (!r.is_array()) return std::nullopt;
    return std::array<int, 4>{r[0].get<int>() + input->dx(), r[1].get<int>() + input->dy(), r[2].get<int>() + input->dx(),
                              r[3].get<int>() + input->dy()};
  }
  // The badge is drawn on screen in its colour.
  bool badge_on_screen(const std::string& name) {
    Shot s = capture_when(name, [&](const Shot& shot) {
      auto box = drawn_box(".tab-badge");
      return box && count_colour(shot, (*box)[0], (*box)[1], (*box)[2], (*box)[3], kUnlikelyBadge, 12) > 20;
    });
    auto box = drawn_box(".tab-badge");
    return box && count_colour(s, (*box)[0], (*box)[1], (*box)[2], (*box)[3], kUnlikelyBadge, 12) > 20;
  }
};

TEST_P(TabMarks, APinnedTabShowsAPinAndTheCompactStyleKeepsItsBadge) {
  const MarkWords& w = GetParam();
  server.route("/quay", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("Quay", kMarksPage), "text/html"); });
  in_language(w.tag);
  if (HasFatalFailure()) return;
  start();
  if (IsSkipped() || HasFatalFailure()) return;
  locate();
  std::size_t mark = b->messages().size();
  go(server.url("/quay"));
  ASSERT_TRUE(gate_state("open", server.url("/quay"), mark));
  ASSERT_TRUE(eventually([&] { return drawn_box(".tab-badge").has_value(); })) << "the page is judged";
  EXPECT_TRUE(badge_on_screen("badge"));
  EXPECT_FALSE(drawn_box(".tab-pin")) << "an unpinned tab has no pin";

  // Pinned from the row's own menu, by the right button and a click.
  auto row = input->wait_centre(*b, "document.querySelector('#sbTabs .tab-item.active')");
  ASSERT_TRUE(row);
  ASSERT_TRUE(input->click(row->first, row->second, 3));
  click("document.querySelector('.tab-menu [data-cmd=\"tab.pin\"]')");
  ASSERT_TRUE(eventually([&] { return drawn_box(".tab-pin").has_value(); })) << "the pinned tab shows a pin";
  EXPECT_EQ(b->eval_json("JSON.stringify(document.querySelector('#sbTabs .tab-item.active .tab-pin').getAttribute('aria-label'))"),
            base::json(w.pinned));

  // The compact style, chosen in Settings.
  click("document.getElementById('settings')");
  click_in_view(*b, *input, "#tab-style-compact");
  if (HasFatalFailure()) return;
  key("Escape");
  ASSERT_TRUE(eventually([&] { return b->eval("document.documentElement.dataset.tabStyle") == "\"compact\""; }));
  EXPECT_TRUE(eventually([&] { return drawn_box(".tab-title") == std::nullopt; })) << "compact rows show no titles";
  EXPECT_TRUE(badge_on_screen("compact-badge")) << "the compact row keeps its badge";
  EXPECT_TRUE(drawn_box(".tab-pin")) << "and its pin";
  // Both stay inside the row.
  auto r = drawn_box(""), badge = drawn_box(".tab-badge");
  ASSERT_TRUE(r && badge);
  EXPECT_TRUE((*badge)[0] >= (*r)[0] && (*badge)[2] <= (*r)[2] && (*badge)[1] >= (*r)[1] && (*badge)[3] <= (*r)[3]);
  // The page takes the room the narrower rail gave up: drawn from the rail's edge, no empty strip beside it.
  auto rail = b->eval_json("JSON.stringify(Math.round(document.getElementById('rail').getBoundingClientRect().right))");
  ASSERT_TRUE(rail.is_number());
  EXPECT_LE(rail.get<int>(), 80) << "the compact rail is the icons' width";
  const int edge = rail.get<int>() + input->dx();
  Shot strip = capture_when("compact-page", [&](const Shot& s) {
    auto a = page_area();
    return a[0] <= edge + 8 && count_colour(s, edge + 4, a[1] + 40, edge + 130, a[1] + 240, kMarksPage, 10) > 126 * 200 * 9 / 10;
  });
  auto a = page_area();
  EXPECT_LE(a[0], edge + 8) << "the page area starts at the rail";
  EXPECT_GT(count_colour(strip, edge + 4, a[1] + 40, edge + 130, a[1] + 240, kMarksPage, 10), 126 * 200 * 9 / 10)
      << "the page is drawn beside the rail";
}

INSTANTIATE_TEST_SUITE_P(Languages, TabMarks, ::testing::ValuesIn(kMarkWords),
                         [](const auto& info) { return std::string(info.param.tag); });

}  // namespace
}  // namespace quorvel::shell::test
