// The chrome's find strip, performance panel and responsive frame in the real chrome page: the commands
// they post and what they show for the core's messages.
#include <gtest/gtest.h>

#include "chrome/chrome_page.h"
#include "page_view_test.h"
#include "pagetools/responsive.h"

namespace quorvel::pagetools {
namespace {

using test::PageViewTest;
using test::settle;
using test::wait_until;

class ChromeModules : public PageViewTest {
 protected:
  void SetUp() override {
    window_width_ = 1200;
    window_height_ = 700;
    PageViewTest::SetUp();
    webview::WebViewBuilder b;
    b.set_load_event_handler(chrome_events_.handler())
        .set_bounds({webview::LogicalPoint{0, 0}, webview::LogicalSize{1200, 700}})
        .set_ipc_handler([this](const webview::IpcRequest& r) { posted_.push_back(base::json::parse(r.body)); })
        .set_html(chrome::render_chrome_html(false, "en"));
    view_ = std::make_unique<webview::WebView>(build(b));
    ASSERT_TRUE(wait_until([&] { return chrome_events_.has(2) && has_posted("ready"); }));
    base::json init = {{"type", "init"}, {"responsive", responsive_init_json()}, {"tabs", {{"active", 7}}}};
    receive(init);
  }
  void TearDown() override {
    view_.reset();
    PageViewTest::TearDown();
  }
  void receive(const base::json& m) { eval(*view_, "window.quorvel.receive(" + base::dump_compact(m) + "); 1"); }
  bool has_posted(const std::string& cmd) const {
    for (const auto& c : posted_)
      if (c.value("cmd", "") == cmd) return true;
    return false;
  }
  std::vector<base::json> posted(const std::string& cmd) const {
    std::vector<base::json> out;
    for (const auto& c : posted_)
      if (c.value("cmd", "") == cmd) out.push_back(c);
    return out;
  }
  std::string js(const std::string& script) { return eval(*view_, script); }

  test::Events chrome_events_;
  std::vector<base::json> posted_;
  std::unique_ptr<webview::WebView> view_;
};

TEST_F(ChromeModules, FindStripSendsQueriesAndShowsTheActiveTabsCount) {
  receive({{"type", "find.open"}});
  EXPECT_EQ(js("!document.getElementById('findStrip').hidden && document.activeElement.id"), "\"findInput\"");
  posted_.clear();
  js("var i = document.getElementById('findInput'); ['c','ca','cat'].forEach(v => { i.value = v; "
     "i.dispatchEvent(new Event('input')); }); 1");
  ASSERT_TRUE(wait_until([&] { return !posted("find.query").empty(); }));
  settle(std::chrono::milliseconds(300));
  auto queries = posted("find.query");
  ASSERT_EQ(queries.size(), 1u) << "one query 150 ms after the last key";
  EXPECT_EQ(queries[0], base::json({{"cmd", "find.query"}, {"text", "cat"}, {"forward", true}, {"case_sensitive", false}}));
  const auto count = [&] { return js("document.getElementById('findCount').textContent"); };
  receive({{"type", "find.result"}, {"tab", 7}, {"query", "ca"}, {"current", 1}, {"total", 4}, {"capped", false}});
  EXPECT_EQ(count(), "\"\"") << "an older query's result is ignored";
  receive({{"type", "find.result"}, {"tab", 8}, {"query", "cat"}, {"current", 1}, {"total", 4}, {"capped", false}});
  EXPECT_EQ(count(), "\"\"") << "another tab's result is ignored";
  receive({{"type", "find.result"}, {"tab", 7}, {"query", "cat"}, {"current", 1000}, {"total", 1000}, {"capped", true}});
  EXPECT_EQ(count(), "\"1000 of 1000+\"");
  receive({{"type", "find.result"}, {"tab", 7}, {"query", "cat"}, {"message", "Find isn't available on sign-in pages"}});
  EXPECT_EQ(count(), "\"Find isn't available on sign-in pages\"");
  js("document.getElementById('findInput').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', shiftKey: true})); 1");
  ASSERT_TRUE(wait_until([&] { return posted("find.query").size() == 2; }));
  EXPECT_EQ(posted("find.query")[1]["forward"], false);
  // The zoom chip shows the active tab's zoom, not another tab's.
  receive({{"type", "zoom"}, {"tab", 7}, {"level", 1.25}});
  EXPECT_EQ(js("document.getElementById('zoomChip').hidden + ' ' + document.getElementById('zoomChip').textContent"),
            "\"false 125%\"");
  receive({{"type", "zoom"}, {"tab", 8}, {"level", 1.0}});
  EXPECT_EQ(js("document.getElementById('zoomChip').hidden"), "false");
  js("document.getElementById('zoomChip').click(); 1");
  ASSERT_TRUE(wait_until([&] { return has_posted("zoom.step"); }));
  EXPECT_EQ(posted("zoom.step")[0]["op"], "reset");
  // Hidden whenever the level rounds to 100 %, shown at the first level that does not.
  for (auto [level, shown] : std::vector<std::pair<double, std::string>>{
           {1.0, "true"}, {1.004, "true"}, {0.996, "true"}, {1.006, "false 101%"}, {0.994, "false 99%"}}) {
    receive({{"type", "zoom"}, {"tab", 7}, {"level", level}});
    EXPECT_EQ(js("(c => c.hidden ? 'true' : 'false ' + c.textContent)(document.getElementById('zoomChip'))"),
              "\"" + shown + "\"") << level;
  }
  receive({{"type", "zoom"}, {"tab", 7}, {"level", 1.0}});
  js("document.getElementById('findInput').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); 1");
  ASSERT_TRUE(wait_until([&] { return has_posted("find.close") && has_posted("focus_page"); }));
  EXPECT_EQ(js("document.getElementById('findStrip').hidden"), "true");
}

TEST_F(ChromeModules, PerformancePanelPollsAndDrawsTheReport) {
  js("document.getElementById('perfBtn').click(); 1");
  ASSERT_TRUE(wait_until([&] { return has_posted("perf.sample"); }));
  receive({{"type", "perf"}, {"memory", 734003200}, {"cpu", 0.5}, {"total_memory", 8589934592}, {"cpus", 1},
           {"coverage", "full_tree"},
           {"processes", {{{"pid", 10}, {"kind", "renderer"}, {"name", "WebKitWebProcess"}, {"memory", 524288000}, {"cpu", 0.5}},
                          {{"pid", 9}, {"kind", "app"}, {"name", "quorvel"}, {"memory", 209715200}, {"cpu", 0}}}},
           {"tabs", {{{"id", 7}, {"status", "measured"}, {"heap", nullptr}, {"nodes", 1}, {"busy", nullptr}, {"hidden", false}},
                     {{"id", 8}, {"status", "sleeping"}, {"heap", nullptr}, {"nodes", nullptr}, {"busy", nullptr}, {"hidden", false}}}}});
  std::string text = js("document.getElementById('panel-performance').innerText");
  for (const char* want : {"700 MB", "<1%", "of 8.0 GB installed", "of 1 logical core", "500 MB",
                           "Quorvel and its engine process tree, measured every 2 seconds while this panel is open."})
    EXPECT_NE(text.find(want), std::string::npos) << want << " in " << text;
  js("document.getElementById('perfView-tabs').click(); 1");
  text = js("document.getElementById('panel-performance').innerText");
  EXPECT_NE(text.find("Memory not available · 1 element"), std::string::npos) << text;
  EXPECT_NE(text.find("Sleeping · frees its memory until you return"), std::string::npos) << text;
  EXPECT_EQ(js("Quorvel.perf.bytes(1023) + '|' + Quorvel.perf.bytes(1536) + '|' + Quorvel.perf.bytes(150 * 1048576)"),
            "\"1023 B|1.5 KB|150 MB\"");
}

TEST_F(ChromeModules, ResponsiveFrameAnswersTheCoresRequest) {
  receive({{"type", "responsive.set"}, {"on", true}, {"request_id", 41}, {"width", 1440}, {"height", 900},
           {"device", "desktop"}, {"mobile", false}});
  ASSERT_TRUE(wait_until([&] { return has_posted("responsive.applied"); }));
  base::json a = posted("responsive.applied")[0];
  EXPECT_EQ(a["request_id"], 41);
  double area_w = std::stod(js("document.getElementById('viewport').getBoundingClientRect().width"));
  double area_h = std::stod(js("document.getElementById('viewport').getBoundingClientRect().height"));
  EXPECT_EQ(a["width"].get<double>(), std::min(1440.0, area_w - 60));
  // The frame starts under the bar, which takes more lines where the page area is narrow.
  double bar_h = std::stod(js("Math.ceil(document.querySelector('.resp-bar').getBoundingClientRect().height)"));
  EXPECT_EQ(a["height"].get<double>(), std::min(900.0, area_h - std::max(48.0, bar_h) - 42));
  EXPECT_NE(js("document.querySelector('.resp-note').textContent").find("Make the window larger"), std::string::npos);
  // On screen: the right grip (the chrome's surface colour) beside the frame (its page colour).
  double left = std::stod(js("document.getElementById('viewport').getBoundingClientRect().left + Quorvel.responsive.frame().left"));
  int grip_x = static_cast<int>(left + a["width"].get<double>() + 7), y = 300;
  auto is = [](webview::Rgba p, int r, int g, int b) {
    return std::abs(p.r - r) <= 3 && std::abs(p.g - g) <= 3 && std::abs(p.b - b) <= 3;
  };
  EXPECT_TRUE(wait_until([&] {
    auto img = window().snapshot();
    return img && is(img->pixel(grip_x, y), 0xF7, 0xF2, 0xE8) && is(img->pixel(grip_x - 40, y), 0xEC, 0xE5, 0xD8);
  }, std::chrono::seconds(20)));
  // The page web view follows the frame, and the agent stays desktop for "desktop".
  auto views = posted("viewport");
  ASSERT_FALSE(views.empty());
  EXPECT_EQ(views.back()["width"].get<double>(), a["width"].get<double>());
  EXPECT_EQ(posted("responsive.emulate").back()["agent"], nullptr);
  receive({{"type", "responsive.set"}, {"on", true}, {"width", 400}, {"height", 800}, {"device", nullptr}, {"mobile", true}});
  ASSERT_TRUE(wait_until([&] { return posted("responsive.emulate").back()["agent"] == "android"; }));
  receive({{"type", "responsive.set"}, {"on", false}});
  ASSERT_TRUE(wait_until([&] { return posted("responsive.emulate").back()["agent"].is_null(); }));
  EXPECT_EQ(js("Quorvel.responsive.state().w + '|' + Quorvel.responsive.state().on"), "\"400|false\"");
}

}  // namespace
}  // namespace quorvel::pagetools
