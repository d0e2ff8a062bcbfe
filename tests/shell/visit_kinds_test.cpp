// Which navigations history is told of as visits, and under which kind: pages put back (a restored
// session, a workspace's pages) and reloads are never recorded.
#include <gtest/gtest.h>

#include "library/history_recorder.h"
#include "shell/tabs/tabs_wiring.h"

namespace quorvel::shell {
namespace {

using tabs::NavTransition;

TEST(VisitKinds, RestoresWorkspacesAndReloadsAreNoVisits) {
  struct Case {
    NavTransition kind;
    std::optional<std::string_view> stored;
  } cases[] = {
      {NavTransition::Typed, "typed"},     {NavTransition::Link, "link"},
      {NavTransition::Bookmark, "bookmark"}, {NavTransition::History, "history"},
      {NavTransition::Link2, "link"},      {NavTransition::None, "link"},
      {NavTransition::Restored, std::nullopt}, {NavTransition::Workspace, std::nullopt},
      {NavTransition::Reload, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(library::stored_transition(visit_transition(c.kind)), c.stored) << static_cast<int>(c.kind);
  }
}

}  // namespace
}  // namespace quorvel::shell
