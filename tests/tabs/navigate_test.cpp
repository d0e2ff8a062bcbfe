// The address bar's text: new-tab aliases, the length limit, unknown targets, search text and where it opens
// when no tab is shown.
#include <gtest/gtest.h>

#include "tabs/fake_host.h"
#include "tabs/navigate.h"

namespace quorvel::tabs {
namespace {

using testing::FakeHost;

struct Case {
  const char* name;
  std::string text;
  std::optional<std::string> where;
  bool with_active_tab;
  // What the active tab's view shows afterwards ("" nothing new), how many tabs there are, the error line.
  std::string shown;
  std::size_t tabs;
  std::string line;
};

TEST(Navigate, TextTargetsAndLimits) {
  const std::string search = "https://duckduckgo.com/?q=red+kiwi+fruit";
  std::vector<Case> cases = {
      {"new-tab alias with spaces", "  about:NewTab \t", std::nullopt, true, "ntp", 1, ""},
      {"3000 bytes", std::string(3000, 'a'), std::nullopt, true, "", 1, ""},
      {"2049 bytes after trimming", "  " + std::string(2049, 'b') + "  ", std::nullopt, true, "", 1, ""},
      {"unknown target", "https://a.test/", "sideways", true, "", 1,
       "ignored navigate: unknown target or transition\n"},
      {"search text", "red kiwi fruit", std::nullopt, true, search, 1, ""},
      {"an address", " https://b.test/x ", std::nullopt, true, "https://b.test/x", 1, ""},
      {"no active tab", "https://c.test/", std::nullopt, false, "https://c.test/", 1, ""},
      {"new background tab", "https://d.test/", "new_background_tab", true, "https://a.test/", 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    TabModel model{host};
    if (c.with_active_tab) model.open_tab(TabPlacement::top(), false, "https://a.test/", false, NavTransition::Typed);
    ::testing::internal::CaptureStderr();
    navigate_command(model, c.text, c.where, std::nullopt);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(model.tabs.size(), c.tabs);
    ASSERT_TRUE(model.active_tab);
    auto& view = *host.views.at(*model.active_tab);
    if (c.shown == "ntp") {
      EXPECT_EQ(view.html, "ntp");
    } else if (c.shown.empty()) {
      EXPECT_TRUE(view.html.empty());
      EXPECT_EQ(view.loads, std::vector<std::string>{"https://a.test/"});
    } else {
      ASSERT_FALSE(view.loads.empty());
      EXPECT_EQ(view.loads.back(), c.shown);
    }
  }
}

TEST(Navigate, UnknownTransitionIsRefusedAndAPrivateTargetOpensPrivately) {
  FakeHost host;
  TabModel model{host};
  ::testing::internal::CaptureStderr();
  navigate_command(model, "https://a.test/", std::nullopt, "teleport");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "ignored navigate: unknown target or transition\n");
  EXPECT_TRUE(model.tabs.empty());
  navigate_command(model, "https://a.test/", "new_private_tab", "bookmark");
  ASSERT_TRUE(model.active_tab);
  EXPECT_TRUE(model.tab_entry(*model.active_tab)->is_private);
}

// A page opened from the address bar takes the keyboard, except while an agent works in the background
// and neither browser window is the active one.
TEST(Navigate, TheOpenedPageTakesTheKeyboardUnlessAnAgentWorksInTheBackground) {
  struct Row {
    bool agent, background, frontmost;
    int focuses;
  } rows[] = {
      {false, true, false, 1},
      {true, true, true, 1},
      {true, false, false, 1},
      {true, true, false, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "agent " << r.agent << " background " << r.background << " frontmost " << r.frontmost);
    FakeHost host;
    host.prefs.block_ai = false;
    host.agent = r.agent;
    host.prefs.agent_background = r.background;
    host.frontmost = r.frontmost;
    TabModel model{host};
    TabId tab = *model.open_tab(TabPlacement::top(), false, "https://a.test/", false, NavTransition::Typed);
    host.views[tab]->focuses = 0;
    navigate_command(model, "https://b.test/", std::nullopt, std::nullopt);
    EXPECT_EQ(host.views[tab]->focuses, r.focuses);
    EXPECT_EQ(model.may_take_keyboard(), r.focuses == 1);
  }
}

}  // namespace
}  // namespace quorvel::tabs
