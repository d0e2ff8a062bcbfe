// Zoom steps and the per-site memory.
#include <gtest/gtest.h>

#include <cmath>

#include "tabs/fake_host.h"

namespace quorvel::tabs {
namespace {

using testing::FakeHost;

// Stepping goes to the next level above or below the given value, which need not be a level
// itself: 1.2 goes out to 1.1 and in to 1.25. Small float noise counts as being on the level, so
// 1.0000003 steps in to 1.1, not back to 1. At the ends, 5 and 0.25 stay put.
TEST(ZoomSteps, StepTable) {
  struct Case {
    double from;
    ZoomOp op;
    double to;
  };
  const Case cases[] = {{0.9, ZoomOp::In, 1},    {1.0000003, ZoomOp::In, 1.1}, {4.5, ZoomOp::In, 5},
                        {5, ZoomOp::In, 5},      {1, ZoomOp::In, 1.1},         {1.1, ZoomOp::Out, 1},
                        {0.33, ZoomOp::Out, 0.25}, {0.25, ZoomOp::Out, 0.25},  {2.5, ZoomOp::Reset, 1},
                        {1.2, ZoomOp::Out, 1.1}, {1.2, ZoomOp::In, 1.25}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(zoom_step(c.from, c.op), c.to) << c.from;
  // Out of range means back to 1.0, not to the nearest bound: 7 gives 1.0 rather than 5. Even
  // 5.0000005 gets no tolerance here.
  EXPECT_EQ(clamp_zoom(7), 1.0);
  EXPECT_EQ(clamp_zoom(5.0000005), 1.0);
  EXPECT_EQ(clamp_zoom(0.25), 0.25);
  EXPECT_EQ(clamp_zoom(std::nan("")), 1.0);
}

TEST(SiteZoomCacheTest, PrivateFallsBackToRegularAndAFullMapIsEmptiedWhole) {
  SiteZoomCache cache;
  cache.set("a.test", false, 1.5);
  EXPECT_EQ(cache.get("a.test", true), 1.5);
  cache.set("a.test", true, 2);
  EXPECT_EQ(cache.get("a.test", true), 2);
  EXPECT_EQ(cache.get("a.test", false), 1.5);
  // With a.test already in the regular map, the 1999 hosts h1 to h1999 bring it to exactly 2000.
  for (int i = 1; i < 2000; ++i) cache.set("h" + std::to_string(i), false, 1.1);
  EXPECT_EQ(cache.size(false), 2000u);
  cache.set("h1", false, 1.25);  // a known host does not empty the map
  EXPECT_EQ(cache.size(false), 2000u);
  // The first host beyond 2000 clears the map before it is added, so it is the sole entry left and
  // a.test is forgotten.
  cache.set("new.test", false, 1.25);
  EXPECT_EQ(cache.size(false), 1u);
  EXPECT_FALSE(cache.get("a.test", false));
}

// The host is declared before the model, which is built on it and so must be destroyed first. The
// cache behind site_zoom_cache() belongs to neither and outlives a test, so tests need site names
// of their own.
struct ZoomTest : ::testing::Test {
  FakeHost host;
  TabModel model{host};
};

TEST_F(ZoomTest, ZoomIsRememberedPerSiteAndPrivateLevelsStayInMemory) {
  host.prefs.block_ai = false;
  TabId a = *model.open_tab(TabPlacement::top(), false, "https://zoom-a.test/", false, NavTransition::Typed);
  model.handle_page_load(a, "https://zoom-a.test/", kLoadStarted);
  model.zoom_step_command(ZoomOp::In);
  EXPECT_DOUBLE_EQ(model.tabs[a]->zoom, 1.1);
  EXPECT_DOUBLE_EQ(host.views[a]->zoom, 1.1);
  EXPECT_DOUBLE_EQ(host.stored_zoom["zoom-a.test"], 1.1);
  // Another path on the same host: the level is kept by host, not by full URL.
  TabId b = *model.open_tab(TabPlacement::top(), false, "https://zoom-a.test/other", false, NavTransition::Typed);
  model.handle_page_load(b, "https://zoom-a.test/other", kLoadStarted);
  EXPECT_DOUBLE_EQ(model.tabs[b]->zoom, 1.1);

  TabId p = *model.open_tab(TabPlacement::top(), true, "https://zoom-a.test/", false, NavTransition::Typed);
  model.handle_page_load(p, "https://zoom-a.test/", kLoadStarted);
  EXPECT_DOUBLE_EQ(model.tabs[p]->zoom, 1.1) << "a private tab starts at the regular level";
  model.zoom_step_command(ZoomOp::In);
  EXPECT_DOUBLE_EQ(host.stored_zoom["zoom-a.test"], 1.1) << "private levels are not stored";
  // The private step leaves the regular cache entry alone as well as the stored one.
  EXPECT_EQ(site_zoom_cache().get("zoom-a.test", false), 1.1);

  // The zoom command names no tab and acts on the active one, so without this the reset would go
  // to the private tab and the store would keep 1.1.
  model.activate_tab(a);
  model.zoom_step_command(ZoomOp::Reset);
  EXPECT_DOUBLE_EQ(host.stored_zoom["zoom-a.test"], 1.0);
}

TEST_F(ZoomTest, AStoredLevelArrivesLateAndOnlyForATabStillOnTheSite) {
  host.prefs.block_ai = false;
  TabId a = *model.open_tab(TabPlacement::top(), false, "https://late-zoom.test/", false, NavTransition::Typed);
  model.handle_page_load(a, "https://late-zoom.test/", kLoadStarted);
  ASSERT_EQ(host.zoom_reads.size(), 1u);
  EXPECT_EQ(host.zoom_reads[0].first, "late-zoom.test");
  model.handle_page_load(a, "https://elsewhere-zoom.test/", kLoadStarted);  // moved on before the answer
  // Moved out of the list before the call, so the callback stays valid even if running it adds
  // another read.
  auto first = std::move(host.zoom_reads[0].second);
  first(model, std::optional<double>(2.0));
  EXPECT_DOUBLE_EQ(model.tabs[a]->zoom, 1.0);
  EXPECT_EQ(site_zoom_cache().get("late-zoom.test", false), 2.0) << "remembered all the same";

  TabId b = *model.open_tab(TabPlacement::top(), false, "https://stored-seven.test/", false, NavTransition::Typed);
  model.handle_page_load(b, "https://stored-seven.test/", kLoadStarted);
  auto read = std::move(host.zoom_reads.back().second);
  read(model, std::optional<double>(7.0));
  EXPECT_DOUBLE_EQ(model.tabs[b]->zoom, 1.0);
  // The level remembered from the late answer is applied at once, with no read answered for this
  // tab.
  model.handle_page_load(b, "https://late-zoom.test/", kLoadStarted);
  EXPECT_DOUBLE_EQ(model.tabs[b]->zoom, 2.0);
}

TEST_F(ZoomTest, StoredLevelsAreCheckedBeforeTheyAreApplied) {
  host.prefs.block_ai = false;
  struct Case {
    std::optional<double> stored;
    double applied;
    // What the cache holds afterwards, which can differ from the tab's zoom: 5.0000005 passes the
    // read's check and is remembered as it is, but the tab gets 1.0. A value the read refuses, or
    // no stored value, is remembered as 1.0.
    std::optional<double> remembered;
  };
  // The read accepts 0.249999 to 5.000001; the tab itself takes only 0.25 to 5.
  const Case cases[] = {{7.5, 1.0, 1.0},          {0.1, 1.0, 1.0},         {std::nan(""), 1.0, 1.0},
                        {INFINITY, 1.0, 1.0},     {std::nullopt, 1.0, 1.0}, {1.5, 1.5, 1.5},
                        {0.25, 0.25, 0.25},       {5.0, 5.0, 5.0},          {5.0000005, 1.0, 5.0000005},
                        {5.000002, 1.0, 1.0},     {0.2499995, 1.0, 0.2499995}};
  int n = 0;
  for (const auto& c : cases) {
    // A fresh site for each case, so no level remembered from an earlier one can stand in for the
    // stored value.
    std::string site = "stored-" + std::to_string(++n) + ".test";
    TabId id = *model.open_tab(TabPlacement::top(), false, "https://" + site + "/", false, NavTransition::Typed);
    model.handle_page_load(id, "https://" + site + "/", kLoadStarted);
    ASSERT_EQ(host.zoom_reads.back().first, site);
    auto done = std::move(host.zoom_reads.back().second);
    done(model, c.stored);
    EXPECT_DOUBLE_EQ(model.tabs[id]->zoom, c.applied) << site;
    EXPECT_EQ(site_zoom_cache().get(site, false), c.remembered) << site;
  }
  TabId id = *model.open_tab(TabPlacement::top(), false, "https://unreadable-zoom.test/", false, NavTransition::Typed);
  model.handle_page_load(id, "https://unreadable-zoom.test/", kLoadStarted);
  auto done = std::move(host.zoom_reads.back().second);
  ::testing::internal::CaptureStderr();
  // A failed read differs from an empty one: it is logged and leaves nothing in the cache, where
  // nullopt leaves 1.0.
  done(model, std::unexpected(base::Error("locked")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "could not read the site zoom: locked\n");
  EXPECT_FALSE(site_zoom_cache().get("unreadable-zoom.test", false));
}

}  // namespace
}  // namespace quorvel::tabs
