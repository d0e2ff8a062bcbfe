// The bookmark star in the address field and the favourites tiles of the rail, in the running browser with
// real keys and clicks on a private display: what reaches the profile database, and what the screen shows.
#include "shell/e2e/library_edit_support.h"

namespace quorvel::shell::test {
namespace {

const std::array<int, 3> kAccent{91, 63, 208}, kRed{255, 0, 0};

std::string sql_text(const std::string& s) { return "'" + s + "'"; }

TEST_F(LibraryEdit, TheStarBookmarksRenamesAndRemovesThePage) {
  server.route("/harbour", [](const qt::HttpRequest&) { return qt::HttpResponse::text(200, page_html("Harbour notes"), "text/html"); });
  start();
  open_page("/harbour");
  const std::string url = server.url("/harbour");
  const std::string row_sql = "SELECT title, parent_guid FROM bookmarks WHERE url = " + sql_text(url);
  ASSERT_TRUE(holds("!bookmarkStar.hidden && bookmarkStar.getAttribute('aria-pressed') === 'false'"));

  // Ctrl+D from the page: the star fills and its pop-over opens on the new bookmark.
  ASSERT_TRUE(click("document.getElementById('viewport')"));
  ASSERT_TRUE(key("ctrl+d"));
  ASSERT_TRUE(b->wait_for_message([&](const base::json& m) {
    return m.value("type", "") == "bookmarks.saved" && m.value("url", "") == url && m.value("created", false);
  })) << b->process().err_so_far();
  ASSERT_TRUE(holds("bookmarkStar.getAttribute('aria-pressed') === 'true' && !!document.getElementById('bookmarkEditor')"));
  EXPECT_EQ(js("bookmarkEditorTitle.textContent + '|' + bookmarkName.value + '|' + "
               "bookmarkFolder.selectedOptions[0].textContent"),
            "\"Bookmark added|Harbour notes|Bookmarks\"");
  EXPECT_EQ(sql_rows(db(), row_sql), std::vector<std::string>{"Harbour notes|other"});
  auto box = rect("bookmarkStar");
  Shot filled = display.capture_when(shots.path() / "star.ppm", [&](const Shot& s) {
    return count_colour(s, box[0], box[1], box[2], box[3], kAccent, 40) > 30;
  });
  EXPECT_GT(count_colour(filled, box[0], box[1], box[2], box[3], kAccent, 40), 30) << "the filled star in the accent colour";

  // A new name and folder typed into the pop-over, Enter: the database has them.
  ASSERT_TRUE(click("bookmarkName"));
  ASSERT_TRUE(key("ctrl+a"));
  ASSERT_TRUE(type("Harbour, renamed"));
  ASSERT_TRUE(key("Tab"));  // to the folder list, where typing picks a folder by its name
  ASSERT_TRUE(type("F"));
  ASSERT_TRUE(holds("bookmarkFolder.value === 'favorites'"));
  ASSERT_TRUE(click("bookmarkName"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(eventually([&] { return sql_rows(db(), row_sql) == std::vector<std::string>{"Harbour, renamed|favorites"}; }))
      << testing::PrintToString(sql_rows(db(), row_sql));
  ASSERT_TRUE(holds("!document.getElementById('bookmarkEditor') && document.activeElement === bookmarkStar"));

  // The filled star opens the pop-over again without asking the browser to bookmark; Remove empties it.
  ASSERT_TRUE(click("bookmarkStar"));
  ASSERT_TRUE(holds("!!document.getElementById('bookmarkEditor') && bookmarkEditorTitle.textContent === 'Edit bookmark'"));
  EXPECT_EQ(js("bookmarkName.value"), "\"Harbour, renamed\"");
  EXPECT_TRUE(commands("bookmarks.toggle_current").empty());
  ASSERT_TRUE(click("bookmarkRemove"));
  ASSERT_TRUE(eventually([&] { return sql_rows(db(), row_sql).empty(); }));
  ASSERT_TRUE(holds("bookmarkStar.getAttribute('aria-pressed') === 'false'"));
  Shot empty = display.capture_when(shots.path() / "empty.ppm", [&](const Shot& s) {
    return count_colour(s, box[0], box[1], box[2], box[3], kAccent, 40) == 0;
  });
  EXPECT_EQ(count_colour(empty, box[0], box[1], box[2], box[3], kAccent, 40), 0);

  // Escape leaves the pop-over without sending: the empty star's click adds, Escape keeps the name.
  ASSERT_TRUE(click("bookmarkStar"));
  ASSERT_TRUE(wait_command("bookmarks.toggle_current"));
  ASSERT_TRUE(holds("!!document.getElementById('bookmarkEditor')"));
  ASSERT_TRUE(click("bookmarkName"));
  ASSERT_TRUE(type(" never sent"));
  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(holds("!document.getElementById('bookmarkEditor')"));
  EXPECT_EQ(sql_rows(db(), row_sql), std::vector<std::string>{"Harbour notes|other"});
  EXPECT_TRUE(commands("bookmarks.rename").size() == 1u) << "only the first rename was sent";
  stop();
}

// The url bookmarks directly in Favorites, in their order, with the tree's icon or the host's initial; a
// click opens one here, Ctrl or the middle button in a background tab, always as a bookmark visit.
TEST_F(LibraryEdit, FavouritesAreTilesInOrderThatOpenAsBookmarks) {
  const std::string red = server.url("/red"), plain = server.url("/plain");
  std::string local = plain;
  local.replace(local.find("127.0.0.1"), 9, "localhost");
  seed("INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) VALUES "
       "('00000000000000a2', 'favorites', 'url', 'Local site', " + sql_text(local) + ", 1, 1, 1),"
       "('00000000000000a1', 'favorites', 'url', 'Red site', " + sql_text(red) + ", 0, 1, 1),"
       "('00000000000000a3', 'favorites', 'folder', 'A folder', NULL, 2, 1, 1),"
       "('00000000000000a4', 'other', 'url', 'Not a favourite', " + sql_text(red) + ", 0, 1, 1);"
       "INSERT INTO favicons (host, data_url, fetched_ms) VALUES ('127.0.0.1', 'data:image/svg+xml,"
       "%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 width=%2216%22 height=%2216%22%3E%3Crect width=%2216%22 "
       "height=%2216%22 fill=%22%23ff0000%22/%3E%3C/svg%3E', 1);");
  start();
  ASSERT_TRUE(holds("!sbFavorites.hidden && sbFavorites.querySelectorAll('.fav-tile').length === 2"));
  EXPECT_EQ(js("Array.from(sbFavorites.querySelectorAll('.fav-tile')).map(t => t.title + ':' + t.textContent).join('|')"),
            "\"Red site:|Local site:L\"");
  auto first = rect("sbFavorites.querySelectorAll('.fav-tile')[0]");
  auto second = rect("sbFavorites.querySelectorAll('.fav-tile')[1]");
  Shot tiles = display.capture_when(shots.path() / "tiles.ppm", [&](const Shot& s) {
    return count_colour(s, first[0], first[1], first[2], first[3], kRed, 30) > 100;
  });
  EXPECT_GT(count_colour(tiles, first[0], first[1], first[2], first[3], kRed, 30), 100) << "the first tile shows its red icon";
  EXPECT_EQ(count_colour(tiles, second[0], second[1], second[2], second[3], kRed, 30), 0) << "the second has none";

  struct Case {
    const char* name;
    int tile;
    int button;
    const char* modifier;
    const char* url;
    const char* where;
  };
  const Case cases[] = {
      {"a click opens it here", 1, 1, nullptr, "local", nullptr},
      {"the middle button opens a background tab", 0, 2, nullptr, "red", "new_background_tab"},
      {"so does Ctrl with a click", 1, 1, "ctrl", "local", "new_background_tab"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.modifier) input->run({"keydown", c.modifier});
    ASSERT_TRUE(click("sbFavorites.querySelectorAll('.fav-tile')[" + std::to_string(c.tile) + "]", c.button));
    if (c.modifier) input->run({"keyup", c.modifier});
    ASSERT_TRUE(wait_command("navigate", i + 1));
    auto got = commands("navigate")[i];
    EXPECT_EQ(got.value("url", ""), std::string(c.url) == "red" ? red : local) << got.dump();
    EXPECT_EQ(got.value("transition", ""), "bookmark") << got.dump();
    EXPECT_EQ(got.contains("where") ? got["where"].get<std::string>() : "", c.where ? c.where : "") << got.dump();
  }
  // The last favourite removed: the section goes.
  send({{"cmd", "bookmarks.remove"}, {"id", "00000000000000a1"}});
  ASSERT_TRUE(holds("sbFavorites.querySelectorAll('.fav-tile').length === 1"));
  send({{"cmd", "bookmarks.remove"}, {"id", "00000000000000a2"}});
  ASSERT_TRUE(holds("sbFavorites.hidden"));
  stop();
}

}  // namespace
}  // namespace quorvel::shell::test
