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
