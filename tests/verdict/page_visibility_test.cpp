// Whether the active tab's page view is shown: only with a usable page area, an open gate, no error
// cover, no chrome overlay and no streaming cover. A page being checked is held where it would otherwise be
// shown, and so is a page covered only by the chrome's overlay: not drawn, still running as the page on
// screen.
#include <gtest/gtest.h>

#include "app/plugin_package.h"
#include "verdict/scenario/scenario.h"

namespace quorvel::verdict::scenario {
namespace {

app::PluginPackage streaming_plugin() {
  app::PluginPackage p;
  p.schema = 1;
  p.id = std::string(app::kStreamingPluginId);
  p.name = "Streaming privacy";
  p.version = "1.0";
  p.streaming_privacy = true;
  return p;
}

TEST(PageVisibility, TheViewIsShownOnlyWhenNothingCoversThePageArea) {
  struct Case {
    const char* name;
    std::function<void(Scenario&, TabId)> change;
    bool shown;
    bool held = false;
  } cases[] = {
      {"open gate, usable area", [](Scenario&, TabId) {}, true},
      {"zero width", [](Scenario& s, TabId) { s.host.area = tabs::PageRect{0, 80, 0, 700}; }, false},
      {"zero height", [](Scenario& s, TabId) { s.host.area = tabs::PageRect{0, 80, 1200, 0}; }, false},
      {"one by one", [](Scenario& s, TabId) { s.host.area = tabs::PageRect{0, 80, 1, 1}; }, true},
      {"no area reported", [](Scenario& s, TabId) { s.host.area.reset(); }, false},
      // Covered only by the chrome's own overlay, the page is held: scanned and judged as the page on screen.
      {"chrome overlay", [](Scenario& s, TabId) { s.host.overlay_open = true; }, false, true},
      {"chrome overlay, no area", [](Scenario& s, TabId) { s.host.overlay_open = true; s.host.area.reset(); }, false},
      {"streaming cover",
       [](Scenario& s, TabId) {
         s.host.prefs.browser_plugin = streaming_plugin();
         s.host.prefs.streaming_mode = true;
         s.host.prefs.streaming_cover = true;
       },
       false},
      {"streaming plugin just installed: cover on, streaming off",
       [](Scenario& s, TabId) {
         s.host.prefs.browser_plugin = streaming_plugin();
         s.host.prefs.streaming_mode = false;
         s.host.prefs.streaming_cover = true;
       },
       true},
      {"streaming plugin, cover off",
       [](Scenario& s, TabId) {
         s.host.prefs.browser_plugin = streaming_plugin();
         s.host.prefs.streaming_mode = true;
         s.host.prefs.streaming_cover = false;
       },
       true},
      {"invalid streaming plugin",
       [](Scenario& s, TabId) {
         auto p = streaming_plugin();
         p.local_chat = true;
         s.host.prefs.browser_plugin = p;
         s.host.prefs.streaming_mode = true;
         s.host.prefs.streaming_cover = true;
       },
       true},
      {"error page not ready",
       [](Scenario& s, TabId t) {
         s.tabs.tab_entry(t)->navigation_error = "https://page.test/";
         s.tabs.tab_entry(t)->error_document = false;
       },
       false},
      {"error page ready",
       [](Scenario& s, TabId t) {
         s.tabs.tab_entry(t)->navigation_error = "https://page.test/";
         s.tabs.tab_entry(t)->error_document = true;
       },
       true},
      {"checking", [](Scenario& s, TabId t) { s.tabs.tab_entry(t)->page.gate_state = kGateChecking; }, false, true},
      {"checking under a chrome overlay",
       [](Scenario& s, TabId t) {
         s.tabs.tab_entry(t)->page.gate_state = kGateChecking;
         s.host.overlay_open = true;
       },
       false, true},
      {"blocked under a chrome overlay",
       [](Scenario& s, TabId t) {
         s.tabs.tab_entry(t)->page.gate_state = kGateBlocked;
         s.host.overlay_open = true;
       },
       false},
      {"checking, zero width",
       [](Scenario& s, TabId t) {
         s.tabs.tab_entry(t)->page.gate_state = kGateChecking;
         s.host.area = tabs::PageRect{0, 80, 0, 700};
       },
       false},
      {"blocked", [](Scenario& s, TabId t) { s.tabs.tab_entry(t)->page.gate_state = kGateBlocked; }, false},
  };
  for (const Case& c : cases) {
    Scenario s;
    s.host.prefs.block_ai = false;  // the page opens at once
    TabId tab = s.open_page("https://page.test/");
    ASSERT_EQ(s.gate(tab), kGateOpen);
    c.change(s, tab);
    update_page_visibility(s.tabs);
    EXPECT_EQ(s.view(tab).visible, c.shown) << c.name;
    EXPECT_EQ(s.view(tab).held, c.held) << c.name;
  }
}

// At start-up the page loads while the chrome is still laying itself out: a page held for its verdict keeps
// its response waiting until its view has a size, so that it is laid out and scanned once, in place. Where
// the chrome's layout foresees the page area, the view is held there and the page goes on at once; nothing
// is shown before the chrome reports.
TEST(PageVisibility, AHeldPageIsParsedOnlyOnceItsViewHasThePageArea) {
  const tabs::PageRect kForeseen{200, 48, 800, 744};
  struct Case {
    const char* name;
    bool block_ai;
    bool area_at_start;
    std::optional<tabs::PageRect> foreseen_at_start;
    std::function<void(Scenario&)> then;
    bool may_hold;
    int taken;        // load starts taken, once `then` ran
    uint8_t gate;     // the gate then
    bool held;        // the view held (running, not drawn) then
    bool shown = false;
  } cases[] = {
      {"no page area yet", true, false, std::nullopt, [](Scenario&) {}, true, 0, kGateChecking, false},
      {"the chrome reports the page area", true, false, std::nullopt,
       [](Scenario& s) {
         s.host.area = tabs::PageRect{0, 80, 1200, 700};
         update_page_visibility(s.tabs);
       },
       true, 1, kGateChecking, true},
      {"an empty page area", true, false, std::nullopt,
       [](Scenario& s) {
         s.host.area = tabs::PageRect{0, 80, 0, 700};
         update_page_visibility(s.tabs);
       },
       true, 0, kGateChecking, false},
      {"the gate's fallback, still no area: the load goes on and is waited for", true, false, std::nullopt,
       [](Scenario& s) { s.advance(gate_fallback_delay()); }, true, 1, kGateChecking, false},
      {"a page area from the start", true, true, std::nullopt, [](Scenario&) {}, false, 1, kGateChecking, true},
      {"the AI filter off", false, false, std::nullopt, [](Scenario&) {}, false, 1, kGateOpen, false},
      {"a foreseen page area from the start", true, false, kForeseen, [](Scenario&) {}, true, 1, kGateChecking,
       true},
      {"the page area foreseen once the window has its size", true, false, std::nullopt,
       [kForeseen](Scenario& s) {
         s.host.foreseen = kForeseen;
         update_page_visibility(s.tabs);
       },
       true, 1, kGateChecking, true},
      {"an empty foreseen area", true, false, tabs::PageRect{200, 48, 0, 744}, [](Scenario&) {}, true, 0,
       kGateChecking, false},
      {"a foreseen area, then the chrome's report", true, false, kForeseen,
       [](Scenario& s) {
         s.host.area = tabs::PageRect{0, 80, 1200, 700};
         s.host.foreseen.reset();
         update_page_visibility(s.tabs);
       },
       true, 1, kGateChecking, true},
      {"a foreseen area, a chrome overlay open", true, false, kForeseen,
       [](Scenario& s) {
         s.host.overlay_open = true;
         update_page_visibility(s.tabs);
       },
       true, 1, kGateChecking, false},
      {"the AI filter off, a foreseen area: shown only once the chrome reports", false, false, kForeseen,
       [](Scenario&) {}, false, 1, kGateOpen, false},
      {"the AI filter off, the chrome's report", false, false, kForeseen,
       [](Scenario& s) {
         s.host.area = tabs::PageRect{0, 80, 1200, 700};
         update_page_visibility(s.tabs);
       },
       false, 1, kGateOpen, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.host.prefs.block_ai = c.block_ai;
    TabId tab = s.open_page("about:blank");
    if (!c.area_at_start) s.host.area.reset();
    s.host.foreseen = c.foreseen_at_start;
    s.tabs.load_url_in_tab(tab, "https://page.test/", tabs::NavTransition::Typed);
    EXPECT_EQ(s.tabs.load_may_be_held(tab, "https://page.test/"), c.may_hold);
    int before = s.view(tab).load_starts_taken;
    s.tabs.handle_page_load(tab, "about:blank", tabs::kLoadStarted);
    bool waits = s.view(tab).load_starts_taken == before;
    c.then(s);
    EXPECT_EQ(s.view(tab).load_starts_taken - before, c.taken);
    EXPECT_EQ(s.gate(tab), c.gate);
    EXPECT_EQ(s.view(tab).held, c.held);
    EXPECT_EQ(s.view(tab).visible, c.shown);
    // Waiting, a small page still goes on: laid out in a view of no size, it costs little.
    if (waits) {
      EXPECT_EQ(s.view(tab).small_response_goes_on, tabs::TabModel::kSmallPageBytes);
    }
  }
}

// A view built or activated before the chrome reports the page area is laid out in the foreseen one.
TEST(PageVisibility, AViewIsLaidOutInTheForeseenPageAreaUntilTheChromeReportsOne) {
  Scenario s;
  s.host.area.reset();
  s.host.foreseen = tabs::PageRect{200, 48, 800, 744};
  TabId first = s.open_page("https://page.test/");
  ASSERT_TRUE(s.view(first).bounds);
  EXPECT_EQ(s.view(first).bounds->x, 200);
  EXPECT_EQ(s.view(first).bounds->width, 800);
  EXPECT_EQ(s.view(first).bounds->height, 744);
  s.host.area = tabs::PageRect{0, 80, 1200, 700};
  TabId second = s.open_page("https://other.test/");
  ASSERT_TRUE(s.view(second).bounds);
  EXPECT_EQ(s.view(second).bounds->width, 1200);
}

TEST(PageVisibility, AnInstanceThatIsNotShownKeepsItsViewsAsTheyAre) {
  Scenario s;
  s.host.prefs.block_ai = false;
  TabId tab = s.open_page("https://page.test/");
  s.host.visible = false;
  s.tabs.tab_entry(tab)->page.gate_state = kGateBlocked;
  update_page_visibility(s.tabs);
  EXPECT_TRUE(s.view(tab).visible);
}

}  // namespace
}  // namespace quorvel::verdict::scenario
