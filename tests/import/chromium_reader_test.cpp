#include "import/chromium_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "import/fixture.h"
#include "import/import_controller.h"
#include "test_support/temp_dir.h"

namespace quorvel::import {
namespace {

namespace fs = std::filesystem;
using test::write_file;

constexpr int64_t kEpoch = kChromiumEpochOffsetUs;

std::string link(const std::string& name, const std::string& url, const std::string& date = "0") {
  return R"({"type":"url","name":")" + name + R"(","url":")" + url + R"(","date_added":")" + date + R"("})";
}
std::string folder(const std::string& name, const std::string& children, const std::string& extra = "") {
  return R"({"type":"folder","name":")" + name + R"(","children":[)" + children + "]" + extra + "}";
}

struct Profile {
  quorvel::test::TempDir dir;
  fs::path p() const { return dir.path(); }
  ReadRequest req(bool bookmarks, bool history) const {
    ReadRequest r;
    r.bookmarks = bookmarks;
    r.history = history;
    r.copy = CopyOptions{dir.path() / "copies", [](auto) {}};
    r.sleep = [](auto) {};
    return r;
  }
  ImportSource source() const {
    ImportSource s;
    s.location = ChromiumLocation{p(), std::nullopt};
    s.browser_label = "Chromium";
    return s;
  }
};

std::vector<std::string> titles(const std::vector<ImportedBookmark>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.title);
  return out;
}

TEST(ChromiumReaderTest, BookmarkFilesRootsAndExclusions) {
  Profile pr;
  write_file(pr.p() / "Bookmarks", R"({"roots":{
    "bookmark_bar":{"children":[)" + link("a", "https://a.example/") + "," +
    folder("trash", link("t", "https://t.example/"), R"(,"meta_info":{"Trash":"true"})") + "," +
    folder("speed", "", R"(,"meta_info":{"Speeddial":true})") + "," +
    folder("kept", "", R"(,"meta_info":{"Trash":"false"})") + R"(]},
    "other":{"children":[)" + link("o", "https://o.example/") + R"(]},
    "synced":{"children":[]},
    "custom_root":{"userRoot":{"children":[)" + link("u", "https://u.example/") + R"(]}}}})");
  write_file(pr.p() / "AccountBookmarks", R"({"roots":{"bookmark_bar":{"children":[)" + link("b", "https://b.example/") + "]}}}");
  ImportedData out;
  auto src = pr.source();
  src.hint = "a hint";
  ASSERT_TRUE(read_chromium_source(src, std::get<ChromiumLocation>(src.location), pr.req(true, false), out));
  ASSERT_EQ(titles(out.bookmarks), (std::vector<std::string>{"Bookmarks bar", "o", "My folders"}));
  EXPECT_EQ(titles(out.bookmarks[0].children), (std::vector<std::string>{"a", "kept", "b"}));
  EXPECT_EQ(out.bookmarks[1].url, "https://o.example/");
  EXPECT_EQ(out.warnings, std::vector<std::string>{"a hint"});
}

TEST(ChromiumReaderTest, DepthAndTimes) {
  // Folders nested to 129 below the root: the 129th is left out, a link in the 128th stays.
  std::string nested = link("deep", "https://d.example/") + "," + folder("too deep", "");
  for (int d = 128; d >= 1; --d) nested = folder("f" + std::to_string(d), nested);
  auto root = base::json::parse(R"({"children":[)" + nested + "]}");
  auto nodes = read_chromium_children(root, 0);
  const ImportedBookmark* n = &nodes.at(0);
  for (int d = 1; d < 128; ++d) n = &n->children.at(0);
  EXPECT_EQ(n->title, "f128");
  ASSERT_EQ(n->children.size(), 1u);
  EXPECT_EQ(n->children[0].title, "deep");

  struct Case {
    std::string date;
    int64_t ms;
  } cases[] = {{std::to_string(kEpoch + 1'000'000), 1000}, {" " + std::to_string(kEpoch + 2'000'000) + " ", 2000},
               {"0", 0}, {"", 0}, {"12x", 0}, {std::to_string(kEpoch), 0}, {"99999999999999999999", 0}};
  for (const auto& c : cases) {
    auto node = read_chromium_node(base::json::parse(link("x", "u", c.date)), 1);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->added_ms, c.ms) << c.date;
  }
  auto number = base::json::parse(R"({"type":"url","name":"x","url":"u","date_added":13000000000000000})");
  EXPECT_EQ(read_chromium_node(number, 1)->added_ms, 0);
}

void make_history(const fs::path& file, const std::vector<std::tuple<std::string, int64_t, int64_t, int>>& visits) {
  auto c = store::Connection::open(file.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->exec("CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, hidden INTEGER DEFAULT 0);"
                      "CREATE TABLE visits(id INTEGER PRIMARY KEY, url INTEGER, visit_time INTEGER, transition INTEGER);"
                      "BEGIN;"));
  int64_t id = 0;
  for (const auto& [url, time, transition, hidden] : visits) {
    auto u = c->prepare("INSERT INTO urls(id, url, title, hidden) VALUES (?1, ?2, ?3, ?4)");
    u->bind(1, ++id).bind(2, url).bind(3, "T " + url).bind(4, hidden);
    ASSERT_TRUE(u->run());
    auto v = c->prepare("INSERT INTO visits(url, visit_time, transition) VALUES (?1, ?2, ?3)");
    v->bind(1, id).bind(2, time).bind(3, transition);
    ASSERT_TRUE(v->run());
  }
  ASSERT_TRUE(c->exec("COMMIT;"));
}

TEST(ChromiumReaderTest, HistoryTransitionsHiddenAndCutoff) {
  Profile pr;
  int64_t t0 = kEpoch + 1'700'000'000'000'000;
  make_history(pr.p() / "History", {
                                       {"https://typed/", t0 + 5'000'000, 1 | 0x30000000, 0},
                                       // The start of a redirect chain: only the core type counts.
                                       {"https://redirect-source/", t0 + 4'500'000, 0x18000000, 0},
                                       {"https://link/", t0 + 4'000'000, 0, 0},
                                       {"https://reload/", t0 + 3'000'000, 8, 0},
                                       {"https://subframe/", t0 + 2'500'000, 3, 0},
                                       {"https://hidden/", t0 + 2'000'000, 0, 1},
                                       {"https://at-cutoff/", t0 + 1'000'000, 0, 0},
                                       {"https://before/", t0 + 999'000, 0, 0},
                                       {"https://zero/", 0, 0, 0},
                                   });
  auto req = pr.req(false, true);
  req.cutoff_ms = 1'700'000'000'000 + 1000;
  auto read = read_chromium_history(pr.p(), "Chromium", req);
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->visits.size(), 4u);
  EXPECT_EQ(read->visits[0].url, "https://typed/");
  EXPECT_EQ(read->visits[0].transition, "typed");
  EXPECT_EQ(read->visits[0].visited_ms, 1'700'000'005'000);
  EXPECT_EQ(read->visits[1].url, "https://redirect-source/");
  EXPECT_EQ(read->visits[1].transition, "link");
  EXPECT_EQ(read->visits[2].transition, "link");
  EXPECT_EQ(read->visits[3].url, "https://at-cutoff/");
  EXPECT_TRUE(read->warnings.empty());
  req.cutoff_ms.reset();
  EXPECT_EQ(read_chromium_history(pr.p(), "Chromium", req)->visits.size(), 5u);  // the zero time is skipped
}

TEST(ChromiumReaderTest, VisitCapAtItsEdgeAndCancelCheckpoints) {
  for (std::size_t n : {kMaxVisitsPerRead, kMaxVisitsPerRead + 1}) {
    Profile pr;
    {
      auto c = store::Connection::open((pr.p() / "History").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_TRUE(c->exec("CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, hidden INTEGER);"
                          "CREATE TABLE visits(id INTEGER PRIMARY KEY, url INTEGER, visit_time INTEGER, transition INTEGER);"
                          "INSERT INTO urls VALUES (1, 'https://x/', NULL, 0);"));
      auto s = c->prepare(
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < ?1) "
          "INSERT INTO visits(url, visit_time, transition) SELECT 1, ?2 + i * 1000, 0 FROM n");
      s->bind(1, static_cast<int64_t>(n)).bind(2, kEpoch);
      ASSERT_TRUE(s->run());
    }
    auto read = read_chromium_history(pr.p(), "Chromium", pr.req(false, true));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->visits.size(), kMaxVisitsPerRead);
    EXPECT_EQ(read->visits.front().visited_ms, static_cast<int64_t>(n));  // newest first
    EXPECT_EQ(read->visits.front().title, "");
    if (n == kMaxVisitsPerRead) EXPECT_TRUE(read->warnings.empty());
    else EXPECT_EQ(read->warnings, std::vector<std::string>{"Only the newest 200,000 visits are imported."});

    // A flag raised after the first checkpoint ends the read at the next one.
    std::atomic<bool> flag{false};
    auto req = pr.req(false, true);
    req.cancel = &flag;
    flag = true;
    auto cancelled = read_chromium_history(pr.p(), "Chromium", req);
    ASSERT_FALSE(cancelled);
    EXPECT_TRUE(is_cancelled(cancelled.error()));
  }
}

// Files that are themselves at fault say what is wrong with them, shown to the user as they are; "Quit ...
// and try again." stays for a damaged-looking database while its browser runs (a copy caught mid-write).
TEST(ChromiumReaderTest, DamagedFilesSayWhatIsWrong) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& profile)> make;
    bool bookmarks, running;
    std::string message;
  };
  auto bookmarks = [](std::string text) {
    return [text](const fs::path& p) { write_file(p / "Bookmarks", text); };
  };
  auto deep = [](const fs::path& p) {
    write_file(p / "Bookmarks", R"({"roots":{"other":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}}");
  };
  auto large = [](const fs::path& p) {
    write_file(p / "Bookmarks", R"({"roots":{}})");
    fs::resize_file(p / "Bookmarks", 200'000'000);  // sparse: refused by its size, never read
  };
  auto account = [](const fs::path& p) {
    write_file(p / "Bookmarks", R"({"roots":{}})");
    write_file(p / "AccountBookmarks", R"({"roots":)");
  };
  auto history = [](const fs::path& p) { write_file(p / "History", std::string(8192, 'x')); };
  std::vector<Case> cases = {
      {"broken JSON", bookmarks("{broken"), true, false, "Brave's Bookmarks file is damaged and can't be read."},
      {"not an object", bookmarks("[]"), true, false, "Brave's Bookmarks file is damaged and can't be read."},
      {"roots twice", bookmarks(R"({"roots":{},"roots":{}})"), true, false,
       "Brave's Bookmarks file is damaged and can't be read."},
      {"trailing text", bookmarks(R"({"roots":{}} x)"), true, false, "Brave's Bookmarks file is damaged and can't be read."},
      {"100,000 deep", deep, true, false, "Brave's Bookmarks file is nested too deeply to be read."},
      {"200 MB", large, true, false, "Brave's Bookmarks file is over 64 MB, too large to be read."},
      {"the account file", account, true, false, "Brave's AccountBookmarks file is damaged and can't be read."},
      {"damaged JSON while Brave runs", bookmarks("{broken"), true, true,
       "Brave's Bookmarks file is damaged and can't be read."},
      {"History not a database", history, false, false, "Brave's History file is damaged and can't be read."},
      {"History not a database while Brave runs", history, false, true, "Quit Brave and try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Profile pr;
    c.make(pr.p());
    auto req = pr.req(c.bookmarks, !c.bookmarks);
    req.source_running = c.running;
    ImportSource source = pr.source();
    source.browser_label = "Brave";
    ImportedData out;
    auto read = read_chromium_source(source, ChromiumLocation{pr.p(), std::nullopt}, req, out);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.message) << read.error().to_string();
    EXPECT_FALSE(read.error().causes.empty()) << "the reader's own error goes along";
    EXPECT_EQ(import_error_message(read.error(), "Brave"), c.message);
  }
}

TEST(ChromiumReaderTest, ArcSidebar) {
  auto sidebar = base::json::parse(R"({"sidebar":{"containers":[{"global":{}},{
    "items":["x",
      {"id":"pin1","childrenIds":["tab1","fold","tab1","gone","ws","bad"]},
      {"id":"tab1","title":"  ","createdAt":0,"data":{"tab":{"savedURL":"https://a/","savedTitle":"Saved A"}}},
      {"id":"fold","title":"Folder","createdAt":-978307200,"childrenIds":["tab2"],"data":{"list":{}}},
      {"id":"tab2","title":"B","data":{"tab":{"savedURL":"https://b/"}}},
      {"id":"ws","title":"   ","data":{"list":{}}},
      {"id":"bad","title":"odd","data":{"easel":{}}},
      {"id":"pin2","childrenIds":["tab2","tab3"]},
      {"id":"tab3","title":"C","data":{"tab":{"savedURL":"https://c/"}}},
      {"id":"pin3","childrenIds":[]}],
    "spaces":["s",
      {"title":" Work ","createdAt":1,"containerIDs":["unpinned","u1",{"pinned":{}},"pin1"]},
      {"newContainerIDs":["pinned","pin2"]},
      {"title":"Empty","containerIDs":["pinned","pin3"]},
      {"title":"No marker","containerIDs":["pin1"]}]}]}})");
  auto arc = read_arc_sidebar(sidebar);
  ASSERT_TRUE(arc);
  EXPECT_EQ(arc->title, "Arc sidebar");
  ASSERT_EQ(titles(arc->children), (std::vector<std::string>{"Work", "Space 2"}));
  EXPECT_EQ(arc->children[0].added_ms, (1 + 978'307'200) * 1000LL);
  const auto& work = arc->children[0].children;
  ASSERT_EQ(titles(work), (std::vector<std::string>{"Saved A", "Folder"}));
  EXPECT_EQ(work[0].added_ms, 978'307'200'000);
  EXPECT_EQ(work[1].added_ms, 0);
  EXPECT_EQ(titles(work[1].children), std::vector<std::string>{"B"});
  // tab2 was taken by the first space; the second only keeps tab3.
  EXPECT_EQ(titles(arc->children[1].children), std::vector<std::string>{"C"});
  EXPECT_FALSE(read_arc_sidebar(base::json::parse(R"({"sidebar":{"containers":[{"global":{}}]}})")));
}

TEST(ChromiumReaderTest, UnreadableSidebarWarnsAndGoesOn) {
  Profile pr;
  write_file(pr.p() / "StorableSidebar.json", "{not json");
  write_file(pr.p() / "Bookmarks", R"({"roots":{"other":{"children":[)" + link("o", "https://o/") + "]}}}");
  ImportSource src = pr.source();
  src.location = ChromiumLocation{pr.p(), pr.p() / "StorableSidebar.json"};
  ImportedData out;
  int pauses = 0;
  auto req = pr.req(true, false);
  req.sleep = [&](std::chrono::milliseconds ms) {
    EXPECT_EQ(ms.count(), 200);
    ++pauses;
  };
  ASSERT_TRUE(read_chromium_source(src, std::get<ChromiumLocation>(src.location), req, out));
  EXPECT_EQ(pauses, 1);
  EXPECT_EQ(out.warnings, std::vector<std::string>{"Arc's pinned tabs couldn't be read."});
  EXPECT_EQ(titles(out.bookmarks), std::vector<std::string>{"o"});
  // A broken bookmark file ends the read.
  write_file(pr.p() / "Bookmarks", "[");
  ImportedData out2;
  EXPECT_FALSE(read_chromium_source(src, std::get<ChromiumLocation>(src.location), req, out2));
}

}  // namespace
}  // namespace quorvel::import
