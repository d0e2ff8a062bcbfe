#include "library/bookmarks.h"

#include <gtest/gtest.h>

#include "library/bookmark_command.h"
#include "library/fixture.h"

namespace quorvel::library {
namespace {

using base::json;
using test::FakeHost;
using test::Profile;

TEST(BookmarkCommands, ChecksTable) {
  const std::string t512 = std::string(510, 'a') + "\xC3\xA9";  // 512 characters, 513 bytes
  const std::string t513 = std::string(513, 'a');
  std::string bytes2049;
  for (int i = 0; i < 683; ++i) bytes2049 += "\xE2\x82\xAC";  // 683 characters, 2049 bytes
  const std::string u2049 = "https://a.test/" + std::string(2049 - 15, 'a');
  struct Case {
    json cmd;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{{"cmd", "bookmarks.tree"}, {"req", 7}}, true},
      {{{"cmd", "bookmarks.tree"}, {"req", -1}}, false},
      {{{"cmd", "bookmarks.tree"}, {"req", "7"}}, false},
      {{{"cmd", "bookmarks.tree"}, {"req", 1.5}}, false},
      {{{"cmd", "bookmarks.tree"}, {"req", 4294967295u}}, true},
      {{{"cmd", "bookmarks.tree"}, {"req", 4294967296u}}, false},
      {{{"cmd", "bookmarks.tree"}, {"req", nullptr}}, true},
      {{{"cmd", "bookmarks.sort"}}, false},
      {{{"title", "x"}}, false},
      {{{"cmd", "bookmarks.add"}, {"url", "https://a.test/"}}, true},
      {{{"cmd", "bookmarks.add"}}, false},
      {{{"cmd", "bookmarks.add"}, {"url", "ftp://a.test/"}}, true},  // refused by the job
      {{{"cmd", "bookmarks.add"}, {"url", u2049}}, false},
      {{{"cmd", "bookmarks.add"}, {"url", "  " + u2049.substr(0, 2048) + "\xE3\x80\x80"}}, true},  // trimmed first
      {{{"cmd", "bookmarks.add"}, {"url", "https://a.test/"}, {"title", t512}}, true},
      {{{"cmd", "bookmarks.add"}, {"url", "https://a.test/"}, {"title", t513}}, false},
      {{{"cmd", "bookmarks.add"}, {"url", "https://a.test/"}, {"title", bytes2049}}, false},
      {{{"cmd", "bookmarks.add"}, {"url", "https://a.test/"}, {"parent", "0123456789abcdeF"}}, true},
      {{{"cmd", "bookmarks.add"}, {"url", "https://a.test/"}, {"parent", "0123456789abcde"}}, false},
      {{{"cmd", "bookmarks.add"}, {"url", "https://a.test/"}, {"parent", "0123456789abcdeg"}}, false},
      {{{"cmd", "bookmarks.rename"}, {"id", "favorites"}, {"title", t513}}, false},
      {{{"cmd", "bookmarks.rename"}, {"id", "favorites"}, {"title", ""}}, true},
      {{{"cmd", "bookmarks.rename"}, {"id", "favorites"}}, false},
      {{{"cmd", "bookmarks.new_folder"}, {"parent", "other"}, {"title", t513}, {"req", 3}}, false},
      {{{"cmd", "bookmarks.new_folder"}, {"parent", "root"}, {"title", "x"}}, false},
      {{{"cmd", "bookmarks.move"}, {"id", "other"}, {"parent", "favorites"}}, false},
      {{{"cmd", "bookmarks.move"}, {"id", "other"}, {"parent", "favorites"}, {"index", 1000000}}, true},
      {{{"cmd", "bookmarks.remove"}, {"id", 5}}, false},
      {{{"cmd", "bookmarks.export"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_bookmarks_command(c.cmd).has_value(), c.ok) << c.cmd.dump();
}

class BookmarkPanel : public ::testing::Test {
 protected:
  BookmarkPanel() { host.db = &profile.db; }
  void run(json cmd) {
    panel->handle_bookmarks_command(cmd);
    profile.settle();
  }
  json last() { return host.sent.empty() ? json() : host.sent.back(); }
  // The "bookmarks" message of a fresh tree request.
  json tree() {
    run({{"cmd", "bookmarks.tree"}});
    return last();
  }
  std::string add(const std::string& url, const std::string& parent = "other") {
    run({{"cmd", "bookmarks.add"}, {"url", url}, {"parent", parent}});
    return last().value("created", std::string());
  }
  std::string folder(const std::string& parent, const std::string& title = "F") {
    run({{"cmd", "bookmarks.new_folder"}, {"parent", parent}, {"title", title}});
    return last().value("created", std::string());
  }

  Profile profile;
  FakeHost host;
  std::shared_ptr<Bookmarks> panel = Bookmarks::create(host);
};

TEST_F(BookmarkPanel, AddAnswersWithTheTreeAndCreatedId) {
  host.active_url = "https://a.test/page";
  run({{"cmd", "bookmarks.add"}, {"url", "https://a.test/page"}});
  json msg = last();
  ASSERT_EQ(msg["type"], "bookmarks");
  ASSERT_TRUE(msg["created"].is_string());
  EXPECT_EQ(msg["created"].get<std::string>().size(), 16u);
  EXPECT_TRUE(msg["req"].is_null());
  EXPECT_EQ(msg["current_id"], msg["created"]);
  EXPECT_EQ(msg["current_bookmarked"], true);
  const json& other = msg["tree"]["children"][1];
  EXPECT_EQ(other["id"], "other");
  EXPECT_EQ(other["children"][0]["title"], "");
  EXPECT_FALSE(msg["tree"]["children"][0].contains("children"));  // the empty favorites bar
}

TEST_F(BookmarkPanel, MalformedIsOneLineAndNoReply) {
  testing::internal::CaptureStderr();
  panel->handle_bookmarks_command({{"cmd", "bookmarks.tree"}, {"req", -1}});
  panel->handle_bookmarks_command({{"cmd", "bookmarks.new_folder"}, {"parent", "other"}, {"title", std::string(513, 'x')}, {"req", 4}});
  profile.settle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ignored bookmarks command: malformed\nignored bookmarks command: malformed\n");
  EXPECT_TRUE(host.sent.empty());
  run({{"cmd", "bookmarks.tree"}, {"req", 7}});
  EXPECT_EQ(last()["req"], 7);
}

TEST_F(BookmarkPanel, FailuresGiveTheirToastAndAFreshTree) {
  std::string a = folder("other", "A");
  std::string b = folder(a, "B");
  struct Case {
    json cmd;
    std::string toast;
  };
  const std::vector<Case> cases = {
      {{{"cmd", "bookmarks.remove"}, {"id", "favorites"}}, "Favorites and Bookmarks can't be changed."},
      {{{"cmd", "bookmarks.move"}, {"id", a}, {"parent", b}, {"index", 0}}, "A folder can't be moved into itself."},
      {{{"cmd", "bookmarks.move"}, {"id", a}, {"parent", a}, {"index", 0}}, "A folder can't be moved into itself."},
      {{{"cmd", "bookmarks.rename"}, {"id", a}, {"title", "   "}}, "Folder names can't be empty."},
      {{{"cmd", "bookmarks.add"}, {"url", "ftp://a.test/"}}, "Only web addresses (http or https) can be bookmarked."},
      {{{"cmd", "bookmarks.remove"}, {"id", "0123456789abcdef"}}, "That bookmark no longer exists."},
      {{{"cmd", "bookmarks.add"}, {"url", "https://a.test/"}, {"parent", "0123456789abcdef"}}, "That folder no longer exists."},
      {{{"cmd", "bookmarks.new_folder"}, {"parent", "other"}, {"title", " "}, {"req", 9}}, "Folder names can't be empty."},
  };
  for (const auto& c : cases) {
    host.sent.clear();
    run(c.cmd);
    ASSERT_EQ(host.sent.size(), 2u) << c.cmd.dump();
    EXPECT_EQ(host.sent[0], json({{"type", "toast"}, {"text", c.toast}, {"level", "error"}})) << c.cmd.dump();
    EXPECT_EQ(host.sent[1]["type"], "bookmarks");
    EXPECT_TRUE(host.sent[1]["tree"].is_object());
    EXPECT_EQ(host.sent[1]["req"], c.cmd.contains("req") ? c.cmd["req"] : json(nullptr));
  }
}

TEST_F(BookmarkPanel, MovesByDepthAndIndex) {
  // A chain of 99 folders under "other" reaches level 100; one more is refused, and so is moving a
  // two-level subtree under level 99.
  std::string parent = "other";
  std::vector<std::string> chain;
  for (int level = 2; level <= 100; ++level) {
    parent = folder(parent);
    ASSERT_FALSE(parent.empty()) << level;
    chain.push_back(parent);
  }
  host.sent.clear();
  run({{"cmd", "bookmarks.new_folder"}, {"parent", parent}, {"title", "too deep"}});
  EXPECT_EQ(host.sent.front()["text"], "Folders can't be nested that deeply.");

  std::string top = folder("favorites", "top");
  ASSERT_FALSE(folder(top, "inner").empty());
  host.sent.clear();
  run({{"cmd", "bookmarks.move"}, {"id", top}, {"parent", chain[97]}, {"index", 0}});  // 99 + 1 + 1 > 100
  EXPECT_EQ(host.sent.front()["text"], "Folders can't be nested that deeply.");
  host.sent.clear();
  run({{"cmd", "bookmarks.move"}, {"id", top}, {"parent", chain[96]}, {"index", 0}});  // inner ends at level 100
  EXPECT_EQ(host.sent.front()["type"], "bookmarks");

  std::string x = add("https://x.test/", "favorites");
  std::string y = add("https://y.test/", "favorites");
  run({{"cmd", "bookmarks.move"}, {"id", x}, {"parent", "favorites"}, {"index", 1000000}});
  json fav = last()["tree"]["children"][0]["children"];
  ASSERT_EQ(fav.size(), 2u);
  EXPECT_EQ(fav[0]["id"], y);
  EXPECT_EQ(fav[1]["id"], x);
}

TEST_F(BookmarkPanel, CurrentIdIsTheFirstInTreeOrder) {
  std::string f = folder("favorites");
  std::string later = add("https://a.test/");         // first added, in "other"
  std::string nested = add("https://a.test/", f);     // in a folder of the favorites bar: earlier in tree order
  host.active_url = "https://a.test/";
  json msg = tree();
  EXPECT_EQ(msg["current_id"], nested);
  EXPECT_NE(later, nested);
  host.active_url = "https://b.test/";
  msg = tree();
  EXPECT_EQ(msg["current_bookmarked"], false);
  EXPECT_TRUE(msg["current_id"].is_null());
  EXPECT_EQ(msg["current_url"], "https://b.test/");

  // The page bookmark returns the oldest row with the address.
  host.active_url = "https://a.test/";
  host.sent.clear();
  panel->toggle_current_bookmark();
  profile.settle();
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[1], json({{"type", "bookmarks.saved"}, {"id", later}, {"url", "https://a.test/"}, {"created", false}}));
  EXPECT_EQ(host.focus_calls, 1);
}

TEST_F(BookmarkPanel, ToggleCurrentRefusals) {
  host.active_url = "file:///tmp/x.html";
  panel->toggle_current_bookmark();
  host.active_url = std::nullopt;
  panel->toggle_current_bookmark();
  EXPECT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0], json({{"type", "toast"}, {"text", "Open a website to bookmark it."}, {"level", "info"}}));
  host.active_tab = false;
  panel->toggle_current_bookmark();
  EXPECT_EQ(host.sent.size(), 2u);

  host.active_tab = true;
  host.active_url = "https://new.test/a";
  host.active_title = "  A \n title ";
  host.sent.clear();
  panel->toggle_current_bookmark();
  profile.settle();
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[1]["created"], true);
  EXPECT_EQ(host.sent[0]["tree"]["children"][1]["children"][0]["title"], "A title");
}

TEST_F(BookmarkPanel, NoDatabase) {
  host.db = nullptr;
  panel->handle_bookmarks_command({{"cmd", "bookmarks.tree"}, {"req", 2}});
  panel->handle_bookmarks_command({{"cmd", "bookmarks.add"}, {"url", "https://a.test/"}});
  ASSERT_EQ(host.sent.size(), 2u);
  EXPECT_EQ(host.sent[0], json({{"type", "bookmarks"}, {"tree", nullptr}, {"current_bookmarked", false},
                                {"unavailable", "Unavailable: couldn't open Quorvel's data file"}, {"req", 2}}));
  EXPECT_EQ(host.sent[1]["text"], "Unavailable: couldn't open Quorvel's data file");
}

}  // namespace
}  // namespace quorvel::library

namespace quorvel::library {
namespace {

// The message written straight as text is the compact dump of the message value, byte for byte.
TEST(BookmarkMessageText, IsTheDumpOfTheMessageValue) {
  store::BookmarkNode root{.guid = "root", .kind = "folder", .title = "", .added_ms = 0};
  store::BookmarkNode bar{.guid = "favorites", .kind = "folder", .title = "Bar \"quoted\" \\ back", .added_ms = 1};
  bar.children.push_back({.guid = "00000000000000a1",
                          .kind = "url",
                          .title = std::string("tab\tnew\nline \x01 bell é 漢 \xF0\x9F\x98\x80"),
                          .url = "https://a.test/p?q=\"x\"",
                          .icon = "data:image/png;base64,AAAA",
                          .added_ms = 1700000000123});
  bar.children.push_back({.guid = "00000000000000a2", .kind = "separator", .title = "", .added_ms = -5});
  root.children.push_back(std::move(bar));
  root.children.push_back({.guid = "other", .kind = "folder", .title = "Other", .added_ms = 2});
  struct Case {
    std::optional<uint32_t> req;
    std::optional<std::string> current;
    std::optional<std::string> created;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},
      {4294967295u, "https://a.test/p?q=\"x\"", "00000000000000a1"},
      {0, "https://elsewhere.test/", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bookmark_tree_message_text(c.req, root, c.current, c.created),
              base::dump_compact(post_bookmark_tree(c.req, root, c.current, c.created)));
  }
}

}  // namespace
}  // namespace quorvel::library
