// Profiles made by Debian's firefox-esr and chromium at test time, visiting pages of a loopback server, then
// found and read the way the import does.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "import/discovery.h"
#include "import/firefox_reader.h"
#include "import/fixture.h"
#include "import/process_lock.h"
#include "import/run_import.h"
#include "test_support/http_server.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace quorvel::import {
namespace {

namespace fs = std::filesystem;
using quorvel::test::ChildProcess;
using quorvel::test::ProcessOptions;
using quorvel::test::run_process;

// which exits with 0 when it finds the program; otherwise the test is skipped, not failed.
bool have(const char* program) { return run_process("/usr/bin/which", {program}).exited(0); }

// Gives each test its own home folder and page server. The route is set in SetUp, before a browser
// can ask for the page, and the title and the word "hello" in it are what the tests look for
// later.
struct Browsers : testing::Test {
  quorvel::test::TempDir dir;
  quorvel::test::HttpServer server;
  fs::path home() const { return dir.path() / "home"; }
  ProcessOptions env() const {
    ProcessOptions o;
    // Home, config and cache all point into the temporary folder, so the browser starts with a new
    // profile and leaves the profiles of whoever runs the test alone.
    o.env = {{"HOME", home().string()}, {"XDG_CONFIG_HOME", (home() / ".config").string()},
             {"XDG_CACHE_HOME", (home() / ".cache").string()}, {"MOZ_CRASHREPORTER_DISABLE", "1"}};
    // Without a display a browser that ignored its headless switch could not open a window on the
    // desktop.
    o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    o.timeout = std::chrono::seconds(90);
    return o;
  }
  ReadRequest history_request() const {
    ReadRequest r;
    r.history = true;
    r.copy = CopyOptions{dir.path() / "copies", [](auto) {}};
    return r;
  }
  void SetUp() override {
    fs::create_directories(home());
    server.route("/page", [](const quorvel::test::HttpRequest&) {
      return quorvel::test::HttpResponse::text(200, "<title>Fixture page</title><p>hello", "text/html");
    });
  }
};

int64_t visits_in(store::Connection& c) {
  auto s = c.prepare("SELECT count(*) FROM moz_historyvisits");
  // A failed query gives -1, which cannot be mistaken for a table without visits.
  if (!s || !s->step().value_or(false)) return -1;
  return s->column_int64(0);
}

// The join drops bookmarks whose place is gone, and the address filter leaves out entries such as
// Firefox's own place: queries.
int64_t web_bookmarks_in(store::Connection& c) {
  auto s = c.prepare("SELECT count(*) FROM moz_bookmarks b JOIN moz_places p ON p.id = b.fk WHERE b.type = 1 AND "
                     "(p.url LIKE 'http://%' OR p.url LIKE 'https://%')");
  if (!s || !s->step().value_or(false)) return -1;
  return s->column_int64(0);
}

// Counts the same kind of address in the imported tree, so the two totals can be compared. A node
// with an address is a leaf; one without is a folder whose children are counted in turn.
int64_t web_bookmarks_in(const std::vector<ImportedBookmark>& tree) {
  int64_t n = 0;
  for (const auto& node : tree) {
    if (node.url) n += node.url->starts_with("http://") || node.url->starts_with("https://");
    else n += web_bookmarks_in(node.children);
  }
  return n;
}

TEST_F(Browsers, FirefoxProfilesIniProfileIsFoundAndRead) {
  if (!have("firefox-esr")) GTEST_SKIP() << "firefox-esr is not installed";
  // With --screenshot Firefox loads the page and quits by itself, so the profile is finished when
  // run_process returns. --no-remote keeps it from handing the address to a Firefox that is
  // already open.
  auto r = run_process("firefox-esr", {"--headless", "--no-remote", "--screenshot", (dir.path() / "shot.png").string(),
                                       server.url("/page")},
                       env());
  ASSERT_TRUE(r.exited(0)) << r.err;
  auto sources = find_import_sources(SearchRoots{home(), home() / ".config"}, std::nullopt);
  // Points into sources, which must stay unchanged while it is in use. Firefox may create more
  // than one profile on its first start, so the one with history is picked.
  const ImportSource* ff = nullptr;
  for (const auto& s : sources) {
    if (s.browser == "firefox" && s.has_history) ff = &s;
  }
  ASSERT_NE(ff, nullptr);
  EXPECT_TRUE(ff->id.starts_with("firefox:"));
  // --screenshot leaves its "lock" link behind, naming a process that has ended.
  fs::path profile = std::get<FirefoxLocation>(ff->location).profile_dir;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(profile / "lock")));
  EXPECT_FALSE(ff->running);
  ReadRequest req = history_request();
  req.bookmarks = true;
  auto data = run_import(*ff, req);
  ASSERT_TRUE(data) << data.error().to_string();
  ASSERT_EQ(data->visits.size(), 1u);
  EXPECT_EQ(data->visits[0].url, server.url("/page"));
  EXPECT_EQ(data->visits[0].title, "Fixture page");
  // Firefox adds its default bookmarks while it runs, and a busy machine may end the screenshot run first:
  // what counts is that every web bookmark it wrote is read.
  auto copy = copy_locked_database(profile / "places.sqlite", history_request().copy);
  ASSERT_TRUE(copy);
  EXPECT_EQ(web_bookmarks_in(data->bookmarks), web_bookmarks_in(copy->connection()));
}

TEST_F(Browsers, RunningFirefoxIsReadFromACopyThatHasTheWal) {
  if (!have("firefox-esr")) GTEST_SKIP() << "firefox-esr is not installed";
  // The test writes no profiles.ini. The profile lies in the usual Profiles folder so that the
  // folder scan can find it.
  fs::path profile = home() / ".mozilla/firefox/Profiles/live.test";
  fs::create_directories(profile);
  ChildProcess fx("firefox-esr", {"--headless", "--no-remote", "--profile", profile.string(), server.url("/page")}, env());
  // Wait until the visit is in the database (read from copies, which show the log too).
  int64_t seen = 0;
  // Up to 120 rounds of 250 ms, so at least 30 seconds. Early on the file may be missing, the copy
  // may fail or the tables may not exist yet. Each of these leaves seen below 1 and leads to
  // another round.
  for (int i = 0; i < 120 && seen < 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::error_code ec;
    if (!fs::exists(profile / "places.sqlite", ec)) continue;
    auto copy = copy_locked_database(profile / "places.sqlite", history_request().copy);
    if (copy) seen = visits_in(copy->connection());
  }
  ASSERT_EQ(seen, 1) << fx.err_so_far();
  EXPECT_TRUE(lock_link_is_live(profile / "lock"));
  auto sources = find_import_sources(SearchRoots{home(), home() / ".config"}, std::nullopt);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_TRUE(sources[0].running);

  // Firefox keeps writing while it runs; frozen, only our copy could change its files.
  fx.signal(SIGSTOP);
  // The frozen files are compared before and after the copy. Opening the original for writing, or
  // folding its log into the database, would show up as a difference.
  std::string db_before = test::read_file(profile / "places.sqlite");
  std::string wal_before = test::read_file(profile / "places.sqlite-wal");
  // If the log were empty, the in-place read further down would have nothing to miss.
  ASSERT_FALSE(wal_before.empty());
  {
    // The copy goes out of scope before the files are compared, so its cleanup is covered as well.
    auto copy = copy_locked_database(profile / "places.sqlite", history_request().copy);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->read_in_place());
    EXPECT_EQ(visits_in(copy->connection()), 1);
  }
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole database files.
  EXPECT_TRUE(test::read_file(profile / "places.sqlite") == db_before);
  EXPECT_TRUE(test::read_file(profile / "places.sqlite-wal") == wal_before);
  // Needed before the SIGTERM below: a stopped process does not act on that signal until it is
  // continued.
  fx.signal(SIGCONT);

  // With nowhere to copy to, the file is read in place and immutable: the log's visit is missed, and said.
  ReadRequest blocked = history_request();
  // No folder can be created below a plain file, whoever runs the test, so copying is sure to
  // fail.
  test::write_file(dir.path() / "not-a-folder", "x");
  blocked.copy.root = dir.path() / "not-a-folder/copies";
  auto in_place = read_places_history(profile, blocked);
  ASSERT_TRUE(in_place) << in_place.error().to_string();
  EXPECT_TRUE(in_place->visits.empty());
  EXPECT_EQ(in_place->warnings,
            std::vector<std::string>{"Read while Firefox was running; the newest history may be missing."});

  // The wait has to come before the lock check: until an ended process is reaped its number still
  // exists, and the link could pass for live.
  fx.signal(SIGTERM);
  fx.wait();
  EXPECT_FALSE(lock_link_is_live(profile / "lock"));
}

TEST_F(Browsers, ChromiumProfileKeepsItsBookmarksAndCountsEachVisit) {
  if (!have("chromium")) GTEST_SKIP() << "chromium is not installed";
  fs::path ud = home() / ".config/chromium";
  // A failed ASSERT_TRUE leaves only this lambda. The failure is recorded, but the test goes on to
  // its next line.
  auto visit = [&] {
    // --dump-dom prints the loaded page and quits, and --no-sandbox lets Chromium start as root,
    // as in many containers.
    auto r = run_process("chromium", {"--headless=new", "--no-sandbox", "--no-first-run", "--user-data-dir=" + ud.string(),
                                      "--dump-dom", server.url("/page")},
                         env());
    ASSERT_TRUE(r.exited(0)) << r.err;
    EXPECT_NE(r.out.find("hello"), std::string::npos);
  };
  // The first run creates the profile. The bookmarks are written while no Chromium has the profile
  // open, and the second run shows that it keeps them although the checksum is empty.
  visit();
  test::write_file(ud / "Default/Bookmarks", R"({"checksum":"","roots":{
    "bookmark_bar":{"children":[{"type":"url","name":"Fixture","url":")" + server.url("/page") +
                                                 R"(","date_added":"13300000000000000"}],"type":"folder","name":""},
    "other":{"children":[],"type":"folder"},"synced":{"children":[],"type":"folder"}},"version":1})");
  visit();
  auto sources = find_import_sources(SearchRoots{home(), home() / ".config"}, std::nullopt);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].id, "chromium:Default");
  EXPECT_FALSE(sources[0].running);  // it quit and took its SingletonLock along
  ReadRequest req = history_request();
  req.bookmarks = true;
  auto data = run_import(sources[0], req);
  ASSERT_TRUE(data) << data.error().to_string();
  // Two runs on one address give two visits; they are not merged by address. The newer one comes
  // first.
  ASSERT_EQ(data->visits.size(), 2u);
  EXPECT_EQ(data->visits[0].url, server.url("/page"));
  EXPECT_GE(data->visits[0].visited_ms, data->visits[1].visited_ms);
  // The "other" and "synced" folders are empty and give no node. The bar has an empty name in the
  // file, so its title is supplied by the import.
  ASSERT_EQ(data->bookmarks.size(), 1u);
  EXPECT_EQ(data->bookmarks[0].title, "Bookmarks bar");
  EXPECT_EQ(data->bookmarks[0].children.at(0).title, "Fixture");
}

}  // namespace
}  // namespace quorvel::import
