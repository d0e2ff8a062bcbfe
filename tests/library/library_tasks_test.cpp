// The main-thread ends of the library's jobs, each fed a hand-made outcome (including errors a healthy
// database never gives) and checked against the messages and standard-error lines it leaves.
#include <gtest/gtest.h>

#include "library/bookmarks.h"
#include "library/command_bar.h"
#include "library/fixture.h"
#include "library/history_panel.h"
#include "store/stored_values.h"

namespace quorvel::library {
namespace {

using base::json;
using test::FakeHost;
using test::Profile;

json toast(std::string_view text, std::string_view level) {
  return {{"type", "toast"}, {"text", text}, {"level", level}};
}

// root > other > one url node.
store::BookmarkNode tree_with(const std::string& url) {
  store::BookmarkNode page{"0123456789abcdef", "url", "Page", url, std::nullopt, 5, {}};
  store::BookmarkNode other{"other", "folder", "Bookmarks", std::nullopt, std::nullopt, 1, {page}};
  return {"root", "folder", "", std::nullopt, std::nullopt, 0, {other}};
}

class BookmarkTasks : public ::testing::Test {
 protected:
  BookmarkTasks() { host.db = &profile.db; }
  Profile profile;
  FakeHost host;
  std::shared_ptr<Bookmarks> bookmarks = Bookmarks::create(host);
};

TEST_F(BookmarkTasks, JobDoneTable) {
  const std::string page = "https://a.test/p";
  struct Case {
    const char* name;
    BookmarkJobDone done;
    std::optional<std::string> active_url;
    std::vector<json> toasts;  // posted before the tree
    std::string err;
    json current;  // "current_id" of the tree message
    json created;
  };
  std::vector<Case> cases;
  cases.push_back({"renamed, the active page (its address normalised) is the bookmark",
                   {"rename", 4, tree_with(page), std::nullopt}, "https://user:pw@a.test/p", {}, "",
                   "0123456789abcdef", nullptr});
  cases.push_back({"a new folder answers with its id", {"new folder", 9, tree_with(page), "00000000000000aa"},
                   "https://b.test/", {}, "", nullptr, "00000000000000aa"});
  cases.push_back({"no active page", {"move", std::nullopt, tree_with(page), std::nullopt}, std::nullopt, {}, "",
                   nullptr, nullptr});
  cases.push_back({"a refused change: its own notice, no line",
                   {"move", 5, std::unexpected(store::bookmark_error(store::BookmarkError::IntoItself)), std::nullopt},
                   page, {toast("A folder can't be moved into itself.", "error")}, "", nullptr, nullptr});
  cases.push_back({"a database failure: the line and the general notice",
                   {"remove", std::nullopt, base::Result<store::BookmarkNode>(base::fail("disk I/O error")), std::nullopt},
                   page, {toast("Couldn't update your bookmarks.", "error")}, "bookmarks remove failed: disk I/O error\n",
                   nullptr, nullptr});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.sent.clear();
    host.active_url = c.active_url;
    const std::optional<uint32_t> req = c.done.req;
    const bool failed = !c.done.tree.has_value();
    testing::internal::CaptureStderr();
    bookmarks->on_bookmark_job_done(std::move(c.done));
    profile.settle();  // a failure's fresh tree comes from the database
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    ASSERT_EQ(host.sent.size(), c.toasts.size() + 1);
    for (std::size_t i = 0; i < c.toasts.size(); ++i) EXPECT_EQ(host.sent[i], c.toasts[i]);
    const json& tree = host.sent.back();
    EXPECT_EQ(tree["type"], "bookmarks");
    EXPECT_EQ(tree["req"], req ? json(*req) : json(nullptr));
    if (failed) {
      // The fresh tree is the stored one: the two built-in folders and nothing else.
      EXPECT_EQ(tree["tree"]["children"].size(), 2u);
      EXPECT_EQ(tree["created"], nullptr);
      continue;
    }
    EXPECT_EQ(tree["current_id"], c.current);
    EXPECT_EQ(tree["current_bookmarked"], !c.current.is_null());
    EXPECT_EQ(tree["created"], c.created);
    EXPECT_EQ(tree["tree"]["children"][0]["children"][0]["url"], page);
  }
}

TEST_F(BookmarkTasks, PageBookmarkedPostsTheTreeThenSaved) {
  const std::string page = "https://a.test/p";
  host.active_url = "https://elsewhere.test/";  // the saved page is the current one, whatever is active now
  bookmarks->on_page_bookmarked({page, store::BookmarkedUrl{"0123456789abcdef", true, tree_with(page)}});
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0]["type"], "bookmarks");
  EXPECT_EQ(host.sent[0]["req"], nullptr);
  EXPECT_EQ(host.sent[0]["current_url"], page);
  EXPECT_EQ(host.sent[0]["current_bookmarked"], true);
  EXPECT_EQ(host.sent[0]["created"], nullptr);
  EXPECT_EQ(host.sent[1], (json{{"type", "bookmarks.saved"}, {"id", "0123456789abcdef"}, {"url", page}, {"created", true}}));
  EXPECT_EQ(host.focus_calls, 1);

  host.sent.clear();
  testing::internal::CaptureStderr();
  bookmarks->on_page_bookmarked({page, base::Result<store::BookmarkedUrl>(base::fail("database is locked"))});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "bookmarks bookmark page failed: database is locked\n");
  EXPECT_EQ(host.sent, std::vector<json>{toast("Couldn't update your bookmarks.", "error")});
  EXPECT_EQ(host.focus_calls, 1) << "the page keeps the focus it had";
}

TEST_F(BookmarkTasks, TreeReadAndItsFailureKeepTheRequestId) {
  host.active_url = "https://a.test/p";
  bookmarks->on_bookmarks_tree_read({3, tree_with("https://a.test/p")});
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0]["req"], 3);
  EXPECT_EQ(host.sent[0]["current_bookmarked"], true);
  EXPECT_EQ(host.sent[0]["created"], nullptr);

  host.sent.clear();
  testing::internal::CaptureStderr();
  bookmarks->on_bookmarks_tree_read({7, base::Result<store::BookmarkNode>(base::fail("database disk image is malformed"))});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not read bookmarks: database disk image is malformed\n");
  const json unavailable = {{"type", "bookmarks"}, {"tree", nullptr}, {"current_bookmarked", false},
                            {"unavailable", "Couldn't read your bookmarks."}, {"req", 7}};
  EXPECT_EQ(host.sent, std::vector<json>{unavailable});
}

TEST(HistoryTasks, ClearedTable) {
  const json reply = {{"type", "history.cleared"}, {"range", "hour"}, {"site_data", false}, {"history", true}};
  struct Case {
    const char* name;
    store::HistoryCleared cleared;
    std::vector<json> sent;
    int forgets;
    std::string err;
  };
  std::vector<Case> cases;
  cases.push_back({"the last hour: the reply, site rules and corrections stay", {{}, false, reply}, {reply}, 0, ""});
  cases.push_back({"everything: the in-memory rules follow the emptied tables", {{}, true, reply}, {reply}, 1, ""});
  cases.push_back({"a failure: the line and the notice, no reply",
                   {base::fail("database is locked"), true, reply},
                   {toast("Couldn't clear browsing history. Try again.", "error")}, 0,
                   "clearing history failed: database is locked\n"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    HistoryRecorder recorder(host);
    auto panel = HistoryPanel::create(host, recorder);
    testing::internal::CaptureStderr();
    panel->on_history_cleared(std::move(c.cleared));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(host.sent, c.sent);
    EXPECT_EQ(host.site_rule_forgets, c.forgets);
  }
}

TEST(CommandBarTasks, MatchesTable) {
  const TabCandidate tab{2, "Docs tab", "https://docs.test/", false, false};
  store::Suggestions hits;
  hits.bookmarks = {{"https://docs.test/", "listed as the tab"}, {"https://book.test/", "Book"}};
  hits.history = {{"https://seen.test/", "Seen", 42}};
  struct Case {
    const char* name;
    store::SuggestOutcome outcome;
    std::vector<std::string> kinds;  // of the items answered; none without an answer
    std::string err;
  };
  std::vector<Case> cases;
  cases.push_back({"superseded by a later keystroke: nothing", {true, store::Suggestions{}}, {}, ""});
  cases.push_back({"the lists after the tabs, each address once", {false, hits}, {"tab", "bookmark", "history"}, ""});
  cases.push_back({"a failed lookup counts as no matches",
                   {false, base::Result<store::Suggestions>(base::fail("no such table: urls"))}, {"tab"},
                   "command bar lookup failed: no such table: urls\n"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    auto bar = CommandBar::create(host);
    const bool answered = !c.outcome.stale;
    testing::internal::CaptureStderr();
    bar->on_command_bar_matches({11, {tab}, std::move(c.outcome)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    if (!answered) {
      EXPECT_TRUE(host.sent.empty());
      continue;
    }
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent[0]["type"], "command.results");
    EXPECT_EQ(host.sent[0]["req"], 11);
    std::vector<std::string> kinds;
    for (const auto& item : host.sent[0]["items"]) kinds.push_back(item["kind"]);
    EXPECT_EQ(kinds, c.kinds);
  }
}

}  // namespace
}  // namespace quorvel::library
