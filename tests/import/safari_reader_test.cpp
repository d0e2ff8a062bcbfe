#include "import/safari_reader.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include "import/fixture.h"
#include "test_support/temp_dir.h"

namespace quorvel::import {
namespace {

namespace fs = std::filesystem;
using test::write_file;

plist_t leaf(const char* title, const char* url) {
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "WebBookmarkType", plist_new_string("WebBookmarkTypeLeaf"));
  if (url) plist_dict_set_item(d, "URLString", plist_new_string(url));
  plist_t uri = plist_new_dict();
  if (title) plist_dict_set_item(uri, "title", plist_new_string(title));
  plist_dict_set_item(d, "URIDictionary", uri);
  return d;
}
plist_t list(const char* title, std::vector<plist_t> children, std::optional<bool> omit = std::nullopt) {
  plist_t d = plist_new_dict();
  plist_dict_set_item(d, "WebBookmarkType", plist_new_string("WebBookmarkTypeList"));
  plist_dict_set_item(d, "Title", plist_new_string(title));
  if (omit) plist_dict_set_item(d, "ShouldOmitFromUI", plist_new_bool(*omit));
  plist_t a = plist_new_array();
  for (plist_t c : children) plist_array_append_item(a, c);
  plist_dict_set_item(d, "Children", a);
  return d;
}

std::string serialise(plist_t root, bool binary) {
  char* out = nullptr;
  uint32_t len = 0;
  if (binary) plist_to_bin(root, &out, &len);
  else plist_to_xml(root, &out, &len);
  std::string s(out, len);
  if (binary) plist_to_bin_free(out);
  else plist_to_xml_free(out);
  plist_free(root);
  return s;
}

plist_t sample() {
  plist_t deep = list("d129", {leaf("x", "https://x/")});
  for (int d = 128; d >= 1; --d) deep = list(("d" + std::to_string(d)).c_str(), {deep});
  return list("", {
                      list("BookmarksBar", {leaf("One", "https://1/"), leaf(nullptr, "https://2/"), leaf("No url", nullptr),
                                            list("inner empty", {}), list("hidden", {leaf("h", "https://h/")}, true),
                                            list("shown", {leaf("s", "https://s/")}, false)}),
                      list("BookmarksMenu", {}),
                      list("com.apple.ReadingList", {leaf("r1", "https://r1/"), leaf("r2", "https://r2/")}),
                      leaf("Top", "https://top/"),
                      deep,
                  });
}

TEST(SafariReaderTest, XmlAndBinaryBookmarks) {
  for (bool binary : {false, true}) {
    quorvel::test::TempDir dir;
    write_file(dir.path() / "Bookmarks.plist", serialise(sample(), binary));
    auto nodes = read_safari_bookmarks(dir.path());
    ASSERT_TRUE(nodes) << nodes.error().to_string();
    ASSERT_EQ(nodes->size(), 3u) << binary;
    const auto& fav = (*nodes)[0];
    EXPECT_EQ(fav.title, "Favorites");
    ASSERT_EQ(fav.children.size(), 5u);
    EXPECT_EQ(fav.children[1].title, "");
    EXPECT_EQ(fav.children[2].url, "");
    EXPECT_EQ(fav.children[3].title, "inner empty");
    EXPECT_EQ(fav.children[4].title, "shown");
    EXPECT_EQ((*nodes)[1].url, "https://top/");
    // d1..d128 are kept; d129 (depth 129) is not.
    const ImportedBookmark* n = &(*nodes)[2];
    int levels = 1;
    while (!n->children.empty()) {
      n = &n->children[0];
      ++levels;
    }
    EXPECT_EQ(n->title, "d128");
    EXPECT_EQ(levels, 128);
  }
}

TEST(SafariReaderTest, MissingBrokenAndNonDictionaryFiles) {
  quorvel::test::TempDir dir;
  EXPECT_TRUE(read_safari_bookmarks(dir.path())->empty());
  write_file(dir.path() / "Bookmarks.plist", "garbage that is no plist");
  auto broken = read_safari_bookmarks(dir.path());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "Safari's bookmarks file could not be read");
  write_file(dir.path() / "Bookmarks.plist", serialise(plist_new_array(), false));
  EXPECT_TRUE(read_safari_bookmarks(dir.path())->empty());
}

void make_history(const fs::path& file, std::string_view rows) {
  fs::create_directories(file.parent_path());
  auto c = store::Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c->exec("CREATE TABLE history_items(id INTEGER PRIMARY KEY, url TEXT);"
                      "CREATE TABLE history_visits(id INTEGER PRIMARY KEY, history_item INTEGER, visit_time REAL,"
                      " title TEXT, load_successful INTEGER, redirect_destination INTEGER);"));
  ASSERT_TRUE(c->exec(rows));
}

TEST(SafariReaderTest, HistoryMergedNewestFirst) {
  quorvel::test::TempDir dir;
  make_history(dir.path() / "a/History.db", R"(
    INSERT INTO history_items VALUES (1, 'https://a/');
    INSERT INTO history_visits(history_item, visit_time, title, load_successful, redirect_destination) VALUES
      (1, 300, 'a300', 1, NULL), (1, 100, NULL, 1, NULL), (1, 0, 'epoch2001', 1, NULL),
      (1, -978307201, 'before 1970', 1, NULL), (1, 250, 'redirect', 1, 7), (1, 260, 'failed', 0, NULL);)");
  make_history(dir.path() / "b/History.db", R"(
    INSERT INTO history_items VALUES (1, 'https://b/');
    INSERT INTO history_visits(history_item, visit_time, title, load_successful, redirect_destination) VALUES
      (1, 200, 'b200', 1, NULL), (1, 100, 'b100', 1, NULL);)");
  ReadRequest req;
  req.copy = CopyOptions{dir.path() / "copies", [](auto) {}};
  auto read = read_safari_history({dir.path() / "a/History.db", dir.path() / "b/History.db"}, req);
  ASSERT_TRUE(read) << read.error().to_string();
  std::vector<std::string> got;
  for (const auto& v : read->visits) got.push_back(v.title);
  EXPECT_EQ(got, (std::vector<std::string>{"a300", "b200", "", "b100", "epoch2001"}));
  EXPECT_EQ(read->visits.back().visited_ms, 978'307'200'000);
  EXPECT_EQ(read->visits[0].transition, "link");
  req.cutoff_ms = (978'307'200 + 200) * 1000LL;
  EXPECT_EQ(read_safari_history({dir.path() / "a/History.db", dir.path() / "b/History.db"}, req)->visits.size(), 2u);

  auto missing = read_safari_history({dir.path() / "none/History.db"}, req);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Quit Safari and try again.");
}

}  // namespace
}  // namespace quorvel::import
