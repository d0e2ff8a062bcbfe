// What a person sees, checked on screenshots of a private X display (import captures WebKit views there):
// the chrome in the light and the dark appearance, a notice over it, the page area, and find highlights.
#include <filesystem>
#include <fstream>

#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {
namespace {
namespace fs = std::filesystem;

void check_appearance(bool dark) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::TempDir data, config;
  if (dark) {
    fs::create_directories(config.path() / "gtk-4.0");
    std::ofstream(config.path() / "gtk-4.0/settings.ini") << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
  }
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}, {"XDG_CONFIG_HOME", config.path().string()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  auto bg = dark ? std::array<int, 3>{15, 13, 20} : std::array<int, 3>{236, 229, 216};
  auto surface = dark ? std::array<int, 3>{26, 23, 34} : std::array<int, 3>{247, 242, 232};
  qt::TempDir shots;
  // The chrome has painted once the rail shows its background.
  Shot before = display.capture_when(shots.path() / "before.ppm",
                                     [&](const Shot& s) { return near_colour(s.at(100, 700), bg, 3); });
  ASSERT_GT(before.width, 0);
  // The chrome outside the page area (the rail below the tabs) shows the appearance's background.
  EXPECT_TRUE(near_colour(before.at(100, 700), bg, 3)) << before.at(100, 700)[0] << "," << before.at(100, 700)[1] << ","
                                             << before.at(100, 700)[2];
  auto rect = b.eval_json("Quorvel.toast('A notice for the screenshot', 'info');"
                          "const r = document.querySelector('.toast').getBoundingClientRect();"
                          "JSON.stringify([r.left, r.top, r.right, r.bottom])");
  ASSERT_TRUE(rect.is_array()) << rect.dump();
  int x0 = rect[0].get<int>(), y0 = rect[1].get<int>(), x1 = rect[2].get<int>(), y1 = rect[3].get<int>();
  // The chrome starts below the menu bar (at most 40 points high).
  int shown_before = count_colour(before, x0, y0, x1, y1 + 40, surface, 3);
  auto drawn = [&](const Shot& s) {
    return count_colour(s, x0, y0, x1, y1 + 40, surface, 3) - shown_before > (x1 - x0) * (y1 - y0) / 2;
  };
  Shot after = display.capture_when(shots.path() / "after.ppm", drawn);
  EXPECT_TRUE(drawn(after)) << "the notice is drawn over the chrome: "
                            << count_colour(after, x0, y0, x1, y1 + 40, surface, 3) - shown_before;
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// A page served in one colour, so a screenshot shows where the page view is.
std::string colour_page(const char* css) {
  return std::string("<!doctype html><html><head><title>colour</title><style>html,body{margin:0;height:100%;background:") +
         css + "}</style></head><body></body></html>";
}

bool is_colour(std::array<int, 3> px, std::array<int, 3> want) { return near_colour(px, want, 12); }

// The active page fills the page area with rounded corners (the chrome shows at the corner); activating
// another tab shows that tab's page in the same place.
TEST(Screenshot, ActivePageInThePageAreaWithRoundedCorners) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  server.route("/red", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("#ff0000"), "text/html"); });
  server.route("/blue", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, colour_page("#0000ff"), "text/html"); });
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  auto loaded = [&](const std::string& url) {
    return b.wait_for_message([&](const base::json& m) { return m.value("type", "") == "loaded" && m.value("url", "") == url; });
  };
  b.send(base::json{{"cmd", "navigate"}, {"url", server.url("/red")}}.dump());
  ASSERT_TRUE(loaded(server.url("/red"))) << b.process().err_so_far();
  std::size_t skip = b.messages().size();
  b.send(base::json{{"cmd", "tab.new"}}.dump());
  b.send(base::json{{"cmd", "navigate"}, {"url", server.url("/blue")}}.dump());
  ASSERT_TRUE(loaded(server.url("/blue")));
  ASSERT_TRUE(b.wait_gate_open(server.url("/blue"), skip)) << b.process().err_so_far();
  auto area = b.eval_json("const r = document.getElementById('viewport').getBoundingClientRect();"
                          "JSON.stringify([r.left, r.top, r.width, r.height])");
  ASSERT_TRUE(area.is_array()) << area.dump();
  int left = area[0].get<int>(), top = area[1].get<int>(), width = area[2].get<int>(), height = area[3].get<int>();
  qt::TempDir shots;
  // The page's top edge on screen: the chrome sits below the menu bar, whose height the test does not know.
  const std::array<int, 3> kBlue{0, 0, 255}, kRed{255, 0, 0};
  int cx = left + width / 2;
  auto top_edge = [&](const Shot& s) {
    for (int y = top; y < top + 80 && y < s.height; ++y)
      if (is_colour(s.at(cx, y), kBlue)) return y;
    return -1;
  };
  // Once the blue page has painted, its whole view is in the shot, corners included.
  Shot blue = display.capture_when(shots.path() / "blue.ppm", [&](const Shot& s) {
    int y = top_edge(s);
    return y >= 0 && y + height / 2 < s.height && is_colour(s.at(cx, y + height / 2), kBlue);
  });
  ASSERT_GT(blue.width, 0);
  int edge_y = top_edge(blue);
  ASSERT_GE(edge_y, 0) << "the blue page is shown in the page area";
  int offset = edge_y - top;
  int cy = edge_y + height / 2, edge_x = -1;
  for (int x = left - 4; x < left + 40; ++x) {
    if (is_colour(blue.at(x, cy), kBlue)) { edge_x = x; break; }
  }
  ASSERT_GE(edge_x, 0);
  EXPECT_TRUE(is_colour(blue.at(edge_x + 20, edge_y + 20), kBlue));
  EXPECT_FALSE(is_colour(blue.at(edge_x, edge_y), kBlue)) << "the corner is rounded: the chrome shows there";
  EXPECT_FALSE(is_colour(blue.at(edge_x + width - 1, edge_y + height - 1), kBlue));
  EXPECT_TRUE(is_colour(blue.at(edge_x + width - 30, edge_y + height - 30), kBlue));
  (void)offset;

  // Activating the first tab shows the red page in the same place.
  auto tabs = b.eval_json("JSON.stringify([...document.querySelectorAll('.tab-item')].map(n => +n.dataset.tab))");
  ASSERT_TRUE(tabs.is_array() && tabs.size() == 2u) << tabs.dump();
  b.send(base::json{{"cmd", "tab.activate"}, {"tab", tabs[1]}}.dump());
  Shot red = display.capture_when(shots.path() / "red.ppm", [&](const Shot& s) { return is_colour(s.at(cx, cy), kRed); });
  EXPECT_TRUE(is_colour(red.at(cx, cy), kRed));
  EXPECT_FALSE(is_colour(red.at(edge_x, edge_y), kRed));
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// What is drawn follows what changed in a window at rest, in the page and in the chrome: the page turns from
// red to blue and then to green on its own, each a while after the window last painted, and a notice
// appears over the chrome after that. Run on both drawing paths.
TEST(Screenshot, ChangesInAWindowAtRestAreDrawn) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  // Each change comes after the page has stayed still for a few seconds, once the window went quiet.
  server.route("/changes", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(
        200,
        "<!doctype html><html><head><title>changes</title><style>html,body{margin:0;height:100%;background:#ff0000}"
        "</style></head><body><script>addEventListener('load', () => {"
        "setTimeout(() => { document.body.style.background = '#0000ff';"
        "setTimeout(() => { document.body.style.background = '#00ff00'; }, 3000); }, 3000); });</script></body></html>",
        "text/html");
  });
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  b.send(base::json{{"cmd", "navigate"}, {"url", server.url("/changes")}}.dump());
  ASSERT_TRUE(b.wait_gate_open(server.url("/changes"))) << b.process().err_so_far();
  auto area = b.eval_json("const r = document.getElementById('viewport').getBoundingClientRect();"
                          "JSON.stringify([r.width, r.height])");
  ASSERT_TRUE(area.is_array()) << area.dump();
  const int page_pixels = area[0].get<int>() * area[1].get<int>();
  qt::TempDir shots;
  auto fills = [&](std::array<int, 3> colour) {
    return [&, colour](const Shot& s) { return count_colour(s, 0, 0, s.width, s.height, colour, 12) > page_pixels / 2; };
  };
  const std::array<int, 3> kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0};
  for (auto colour : {kBlue, kGreen}) {
    Shot shot = display.capture_when(shots.path() / "page.ppm", fills(colour));
    EXPECT_TRUE(fills(colour)(shot)) << "the page's change to " << colour[0] << "," << colour[1] << "," << colour[2]
                                     << " is drawn";
    EXPECT_FALSE(fills(kRed)(shot));
  }
  // The chrome changes at rest too: a notice appears over it.
  Shot green = display.capture(shots.path() / "green.ppm");
  auto rect = b.eval_json("Quorvel.toast('A notice at rest', 'info');"
                          "const t = document.querySelector('.toast').getBoundingClientRect();"
                          "JSON.stringify([t.left, t.top, t.right, t.bottom])");
  ASSERT_TRUE(rect.is_array()) << rect.dump();
  const int x0 = rect[0].get<int>(), y0 = rect[1].get<int>(), x1 = rect[2].get<int>(), y1 = rect[3].get<int>();
  const std::array<int, 3> kLightSurface{247, 242, 232};
  const int before = count_colour(green, x0, y0, x1, y1 + 40, kLightSurface, 3);
  auto notice = [&](const Shot& s) {
    return count_colour(s, x0, y0, x1, y1 + 40, kLightSurface, 3) - before > (x1 - x0) * (y1 - y0) / 2;
  };
  Shot shown = display.capture_when(shots.path() / "notice.ppm", notice);
  EXPECT_TRUE(notice(shown)) << "the notice is drawn over the chrome";
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

// Find in page paints its matches in the running browser: every match in the find colour, the current one
// in its own, and nothing before the query.
TEST(Screenshot, FindHighlightsTheMatchesInThePage) {
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty());
  qt::HttpServer server;
  server.route("/words", [](const qt::HttpRequest&) {
    return qt::HttpResponse::text(
        200, "<!doctype html><title>words</title><style>body{background:#fff;font:48px sans-serif}</style>"
             "<p>melon melon melon</p><p>grape melon</p>",
        "text/html");
  });
  qt::TempDir data;
  Browser b(data.path(), {}, {{"DISPLAY", display.name()}});
  ASSERT_TRUE(b.wait_ready()) << b.process().err_so_far();
  b.send(base::json{{"cmd", "navigate"}, {"url", server.url("/words")}}.dump());
  ASSERT_TRUE(b.wait_for_message([&](const base::json& m) {
    return m.value("type", "") == "loaded" && m.value("url", "") == server.url("/words");
  })) << b.process().err_so_far();
  ASSERT_TRUE(b.wait_gate_open(server.url("/words"))) << b.process().err_so_far();
  const std::array<int, 3> kMatch{0xFF, 0xE1, 0x64}, kCurrent{0xFF, 0x9A, 0x3D}, kWhite{255, 255, 255};
  auto area = b.eval_json("const r = document.getElementById('viewport').getBoundingClientRect();"
                          "JSON.stringify([r.width, r.height])");
  ASSERT_TRUE(area.is_array()) << area.dump();
  const int page_pixels = area[0].get<int>() * area[1].get<int>();
  qt::TempDir shots;
  // The page has painted once its white fills most of the page area (the chrome has no pure white).
  auto page_shown = [&](const Shot& s) { return count_colour(s, 0, 0, s.width, s.height, kWhite, 3) > page_pixels / 2; };
  Shot before = display.capture_when(shots.path() / "before.ppm", page_shown);
  ASSERT_TRUE(page_shown(before)) << "the page is on screen";
  EXPECT_EQ(count_colour(before, 0, 0, before.width, before.height, kMatch, 3), 0);

  b.send(base::json{{"cmd", "find.query"}, {"text", "melon"}}.dump());
  ASSERT_TRUE(b.wait_for_message([](const base::json& m) {
    return m.value("type", "") == "find.result" && m.value("total", 0) == 4;
  })) << b.process().err_so_far();
  // Three matches painted in the find colour, one in the current colour, each a box of 48px text.
  Shot after = display.capture_when(shots.path() / "after.ppm", [&](const Shot& s) {
    return count_colour(s, 0, 0, s.width, s.height, kMatch, 3) > 3 * 1000 &&
           count_colour(s, 0, 0, s.width, s.height, kCurrent, 3) > 1000;
  });
  int matches = count_colour(after, 0, 0, after.width, after.height, kMatch, 3);
  int current = count_colour(after, 0, 0, after.width, after.height, kCurrent, 3);
  EXPECT_GT(matches, 3 * 1000) << "the other matches are highlighted";
  EXPECT_GT(current, 1000) << "the current match is highlighted";
  EXPECT_LT(current, matches);
  b.process().signal(SIGTERM);
  EXPECT_TRUE(b.process().wait().exited(0));
}

TEST(Screenshot, LightChromeWithANotice) { check_appearance(false); }
TEST(Screenshot, DarkChromeWithANotice) { check_appearance(true); }

}  // namespace
}  // namespace quorvel::shell::test
