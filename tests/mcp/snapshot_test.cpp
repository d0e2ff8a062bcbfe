// The snapshot text, the "changed" difference and the per-tab snapshot memory.
#include "mcp/snapshot.h"

#include <gtest/gtest.h>

namespace quorvel::mcp {
namespace {

using base::json;

json snap(uint64_t tab, std::string outline, std::string doc = "d1") {
  return {{"url", "https://a.test/"}, {"title", "A"}, {"tab", tab}, {"snapshot", outline}, {"document_id", doc}};
}

TEST(McpSnapshot, RenderTable) {
  auto session = new_session_identity({"--agent"});
  struct Case {
    json result;
    std::string text;
  };
  const std::vector<Case> cases = {
      {json::object(), "Page: \nTitle: \n\n```yaml\n\n```"},
      {{{"tab", "3"}, {"context", nullptr}}, "Page: \nTitle: \nContext: null\n\n```yaml\n\n```"},
      {{{"tab", 2}, {"context", {{"b", 1}, {"a", "x y"}}}, {"note", "Cut at 2000 characters."}, {"snapshot", "- a"}},
       "Page: \nTitle: \nTab: 2\nContext: {\"a\":\"x y\",\"b\":1}\nCut at 2000 characters.\n\n```yaml\n- a\n```"},
      {{{"dialogs", json::array({json{{"type", "confirm"}, {"message", "Sure?"}}, json{{"message", "Hi"}}, 5})}},
       "Page: \nTitle: \nDialogs the page opened (answered automatically: alert OK, confirm Cancel, prompt empty):\n"
       "- confirm: Sure?\n- dialog: Hi\n- dialog: \n\n```yaml\n\n```"},
      {{{"dialogs", json::array()}, {"snapshot", 7}}, "Page: \nTitle: \n\n```yaml\n\n```"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_snapshot_text(*session, c.result, json::object()), c.text) << c.result;
  // Only the numbered tab was remembered.
  EXPECT_EQ(session->snapshot_memory.size(), 1u);
  EXPECT_TRUE(session->snapshot_memory.contains(2));
}

TEST(McpSnapshot, DiffTable) {
  const std::string big(400, 'x');
  struct Case {
    std::string previous, current, expected;
  };
  const std::vector<Case> cases = {
      {"a\nb\n" + big, "a\nb\n" + big, "Page unchanged; previous refs remain valid."},
      // One line changed in the middle.
      {"a\nb\n" + big, "a\nB\n" + big, "Changed page lines (unchanged refs remain valid):\n```diff\n-b\n+B\n```"},
      // Only the prefix is common: lines added at the end.
      {big + "\nq", big + "\nq\nr\ns", "Changed page lines (unchanged refs remain valid):\n```diff\n+r\n+s\n```"},
      // Only the suffix is common: the first line changed.
      {"one\n" + big, "two\n" + big, "Changed page lines (unchanged refs remain valid):\n```diff\n-one\n+two\n```"},
      // Mixed: everything between the first and the last difference is listed, equal lines included.
      {big + "\na\nsame\nb\n" + big, big + "\nA\nsame\nB\n" + big,
       "Changed page lines (unchanged refs remain valid):\n```diff\n-a\n-same\n-b\n+A\n+same\n+B\n```"},
      // CR LF line ends compare like LF ones.
      {big + "\r\nk\r\nv\r\n", big + "\nk\nw\n", "Changed page lines (unchanged refs remain valid):\n```diff\n-v\n+w\n```"},
      // A difference that is not shorter gives the full text.
      {"a", "b", "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(diff_snapshot_text(c.previous, c.current), c.expected) << c.current.substr(0, 20);
}

TEST(McpSnapshot, ChangedOutputFollowsTheTabAndDocument) {
  auto session = new_session_identity({"--agent"});
  const std::string outline = "- heading \"Title\" [ref=e1]\n" + std::string(300, 'z') + "\n- button \"Go\" [ref=e2]";
  const json changed = {{"output", "changed"}};
  // No entry yet: the full text.
  std::string first = render_snapshot_text(*session, snap(4, outline), changed);
  EXPECT_TRUE(first.starts_with("Page: https://a.test/\nTitle: A\nTab: 4\n"));
  EXPECT_EQ(render_snapshot_text(*session, snap(4, outline), changed), "Page unchanged; previous refs remain valid.");
  std::string edited = outline;
  edited.replace(edited.find("Go"), 2, "Stop");
  EXPECT_EQ(render_snapshot_text(*session, snap(4, edited), changed),
            "Changed page lines (unchanged refs remain valid):\n```diff\n-- button \"Go\" [ref=e2]\n+- button \"Stop\" [ref=e2]\n```");
  // A new document answers the full text once, then differences again.
  const std::string fresh = render_snapshot_text(*session, snap(4, edited, "d2"), changed);
  EXPECT_TRUE(fresh.starts_with("Page: https://a.test/")) << fresh;
  EXPECT_EQ(render_snapshot_text(*session, snap(4, edited, "d2"), changed), "Page unchanged; previous refs remain valid.");
  // A full-mode snapshot moves the comparison point.
  render_snapshot_text(*session, snap(4, outline, "d2"), json::object());
  EXPECT_EQ(render_snapshot_text(*session, snap(4, outline, "d2"), changed), "Page unchanged; previous refs remain valid.");
}

TEST(McpSnapshot, MemoryKeepsThirtyTwoTabsAndEvictsTheSmallest) {
  auto session = new_session_identity({"--agent"});
  const json changed = {{"output", "changed"}};
  for (uint64_t tab = 10; tab < 42; ++tab) render_snapshot_text(*session, snap(tab, "- x"), json::object());
  ASSERT_EQ(session->snapshot_memory.size(), 32u);
  // Re-rendering a remembered tab evicts nothing.
  render_snapshot_text(*session, snap(20, "- x"), json::object());
  EXPECT_EQ(session->snapshot_memory.size(), 32u);
  EXPECT_TRUE(session->snapshot_memory.contains(10));
  // The 33rd tab (a small number) evicts tab 10, the smallest.
  render_snapshot_text(*session, snap(3, "- x"), json::object());
  EXPECT_EQ(session->snapshot_memory.size(), 32u);
  EXPECT_FALSE(session->snapshot_memory.contains(10));
  EXPECT_TRUE(session->snapshot_memory.contains(3));
  EXPECT_TRUE(render_snapshot_text(*session, snap(10, "- x"), changed).starts_with("Page: "));
  EXPECT_EQ(render_snapshot_text(*session, snap(41, "- x"), changed), "Page unchanged; previous refs remain valid.");
}

}  // namespace
}  // namespace quorvel::mcp
