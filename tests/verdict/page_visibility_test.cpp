// Whether the active tab's page view is shown: only with a usable page area, an open gate, no error
// cover, no chrome overlay and no streaming cover. A page being checked is held where it would otherwise be
// shown: not drawn, still running as the page on screen.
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
      {"chrome overlay", [](Scenario& s, TabId) { s.host.overlay_open = true; }, false},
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
// its response waiting until its view has a size, so that it is laid out and scanned once, in place.
TEST(PageVisibility, AHeldPageIsParsedOnlyOnceItsViewHasThePageArea) {
  struct Case {
    const char* name;
    bool block_ai;
    bool area_at_start;
    std::function<void(Scenario&)> then;
    bool may_hold;
    int taken;        // load starts taken, once `then` ran
    uint8_t gate;     // the gate then
  } cases[] = {
      {"no page area yet", true, false, [](Scenario&) {}, true, 0, kGateChecking},
      {"the chrome reports the page area", true, false,
       [](Scenario& s) {
         s.host.area = tabs::PageRect{0, 80, 1200, 700};
         update_page_visibility(s.tabs);
       },
       true, 1, kGateChecking},
      {"an empty page area", true, false,
       [](Scenario& s) {
         s.host.area = tabs::PageRect{0, 80, 0, 700};
         update_page_visibility(s.tabs);
       },
       true, 0, kGateChecking},
      {"the gate's fallback, still no area: the load goes on and is waited for", true, false,
       [](Scenario& s) { s.advance(gate_fallback_delay()); }, true, 1, kGateChecking},
      {"a page area from the start", true, true, [](Scenario&) {}, false, 1, kGateChecking},
      {"the AI filter off", false, false, [](Scenario&) {}, false, 1, kGateOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.host.prefs.block_ai = c.block_ai;
    TabId tab = s.open_page("about:blank");
    if (!c.area_at_start) s.host.area.reset();
    s.tabs.load_url_in_tab(tab, "https://page.test/", tabs::NavTransition::Typed);
    EXPECT_EQ(s.tabs.load_may_be_held(tab, "https://page.test/"), c.may_hold);
    int before = s.view(tab).load_starts_taken;
    s.tabs.handle_page_load(tab, "about:blank", tabs::kLoadStarted);
    c.then(s);
    EXPECT_EQ(s.view(tab).load_starts_taken - before, c.taken);
    EXPECT_EQ(s.gate(tab), c.gate);
    // Waiting, a small page still goes on: laid out in a view of no size, it costs little.
    if (c.may_hold) {
      EXPECT_EQ(s.view(tab).small_response_goes_on, tabs::TabModel::kSmallPageBytes);
    }
  }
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
