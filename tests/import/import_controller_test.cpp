#include "import/import_controller.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "import/fake_host.h"
#include "import/fixture.h"
#include "test_support/temp_dir.h"

namespace quorvel::import {
namespace {

namespace fs = std::filesystem;
using test::FakeHost;
using test::write_file;

constexpr int64_t kEpochUs = 11'644'473'600'000'000;

int64_t count(store::Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s) << sql;
  EXPECT_TRUE(s->step().value_or(false));
  return s->column_int64(0);
}

struct Fixture {
  quorvel::test::TempDir dir;
  FakeHost host{dir.path() / "profile.sqlite"};
  std::shared_ptr<ImportController> controller;

  Fixture() {
    ImportControllerOptions o;
    o.copy = CopyOptions{dir.path() / "copies", [](auto) {}};
    controller = ImportController::create(host, o);
    host.roots = SearchRoots{dir.path() / "home", dir.path() / "home/.config"};
  }

  // A Chromium profile with `visits` visits of distinct addresses and two bookmarks.
  void make_chromium(int visits) {
    fs::path p = dir.path() / "home/.config/chromium/Default";
    write_file(p / "Bookmarks", R"({"roots":{"bookmark_bar":{"children":[
      {"type":"url","name":"A","url":"https://a.example/"},{"type":"url","name":"B","url":"https://b.example/"}]}}})");
    auto c = store::Connection::open((p / "History").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c->exec("CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, hidden INTEGER DEFAULT 0);"
                        "CREATE TABLE visits(id INTEGER PRIMARY KEY, url INTEGER, visit_time INTEGER, transition INTEGER);"));
    auto s = c->prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < ?1) "
                        "INSERT INTO urls(id, url, title) SELECT i, 'https://site' || i || '.example/', 't' FROM n");
    s->bind(1, visits);
    ASSERT_TRUE(s->run());
    auto v = c->prepare("INSERT INTO visits(url, visit_time, transition) SELECT id, ?1 + id * 1000000, 1 FROM urls");
    v->bind(1, kEpochUs + 1'700'000'000'000'000);
    ASSERT_TRUE(v->run());
  }

  void command(const std::string& text) { controller->handle_import_command(base::json::parse(text)); }
  void scan() {
    command(R"({"cmd":"import.scan"})");
    host.pump();
  }
  std::vector<base::ordered_json> of_type(const std::string& type) const {
    std::vector<base::ordered_json> out;
    for (const auto& m : host.sent) {
      if (m["type"] == type) out.push_back(m);
    }
    return out;
  }
};

TEST(ImportControllerTest, StoresInStepsWithProgressAndCountsDuplicatesTheSecondTime) {
  Fixture f;
  f.make_chromium(4500);
  f.scan();
  ASSERT_EQ(f.of_type("import.sources").at(0)["sources"].size(), 1u);
  f.command(R"({"cmd":"import.run","source":"chromium:Default","bookmarks":true,"history":true})");
  EXPECT_EQ(f.host.thread_names, std::vector<std::string>({"quorvel-import-scan", "quorvel-import"}));
  EXPECT_TRUE(f.controller->state().running);
  f.host.pump();
  EXPECT_FALSE(f.controller->state().running);
  auto progress = f.of_type("import.progress");
  ASSERT_EQ(progress.size(), 5u);
  EXPECT_EQ(progress[0]["phase"], "reading");
  EXPECT_EQ(progress[1]["phase"], "bookmarks");
  EXPECT_EQ(progress[1]["done"], 2);
  std::vector<int> done;
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(progress[i]["total"], 4500);
    done.push_back(progress[i]["done"].get<int>());
  }
  EXPECT_EQ(done, (std::vector<int>{2000, 4000, 4500}));
  // Read newest first, handed over by address.
  EXPECT_EQ(f.host.handed_urls.size(), 4500u);
  EXPECT_EQ(f.host.handed_urls.front(), "https://site1.example/");
  EXPECT_TRUE(std::is_sorted(f.host.handed_urls.begin(), f.host.handed_urls.end()));
  auto finished = f.of_type("import.done").at(0);
  EXPECT_EQ(base::dump_compact(finished),
            R"({"type":"import.done","source":"chromium:Default","bookmarks_added":2,"history_added":4500,)"
            R"("skipped_duplicates":0,"skipped_over_limit":0,"folder":"Imported from Chromium (Default) · 3 Jul 2025",)"
            R"("warnings":[]})");
  EXPECT_EQ(f.host.refreshes, 1);
  EXPECT_EQ(count(f.host.conn, "SELECT count(*) FROM visits WHERE source LIKE 'import:chromium:%'"), 4500);

  f.host.sent.clear();
  f.host.now += 1000;
  f.command(R"({"cmd":"import.run","source":"chromium:Default","history":true})");
  f.host.pump();
  auto again = f.of_type("import.done").at(0);
  EXPECT_EQ(again["history_added"], 0);
  EXPECT_EQ(again["skipped_duplicates"], 4500);
  EXPECT_TRUE(again["folder"].is_null());
}

TEST(ImportControllerTest, FailureInTheThirdChunkRollsEverythingBack) {
  Fixture f;
  f.make_chromium(4500);
  f.scan();
  f.host.fail_history_chunk = 3;
  f.command(R"({"cmd":"import.run","source":"chromium:Default","bookmarks":true,"history":true})");
  f.host.pump();
  auto err = f.of_type("import.error");
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0]["message"], "Couldn't save the imported data. Nothing was added.");
  EXPECT_EQ(count(f.host.conn, "SELECT count(*) FROM visits"), 0);
  EXPECT_EQ(count(f.host.conn, "SELECT count(*) FROM bookmarks WHERE source LIKE 'import:%'"), 0);
  EXPECT_FALSE(f.controller->state().running);
  EXPECT_TRUE(f.of_type("import.done").empty());
}

TEST(ImportControllerTest, CancelAtEachCheckpoint) {
  // 0: before the read result arrives; 1: after the bookmark step; 3: after the last chunk, before done.
  for (int after_tasks : {0, 1, 3}) {
    Fixture f;
    f.make_chromium(2500);
    f.scan();
    f.command(R"({"cmd":"import.run","source":"chromium:Default","bookmarks":true,"history":true})");
    // Run tasks one by one: read result, bookmark reply, chunk reply, chunk reply.
    // Each step's reply queues the next step, so running one task at a time follows the steps.
    for (int i = 0; i < after_tasks; ++i) {
      ASSERT_TRUE(f.host.pump_one());
    }
    f.command(R"({"cmd":"import.cancel"})");
    f.host.pump();
    EXPECT_EQ(f.of_type("import.cancelled").size(), 1u) << after_tasks;
    EXPECT_TRUE(f.of_type("import.done").empty()) << after_tasks;
    EXPECT_EQ(count(f.host.conn, "SELECT count(*) FROM visits"), 0) << after_tasks;
    EXPECT_EQ(count(f.host.conn, "SELECT count(*) FROM bookmarks WHERE source LIKE 'import:%'"), 0) << after_tasks;
    EXPECT_FALSE(f.controller->state().running);
  }
}

TEST(ImportControllerTest, RequestsAreValidated) {
  Fixture f;
  f.make_chromium(1);
  f.scan();
  f.host.sent.clear();
  std::string long_id(257, 'x'), edge_id(256, 'x');
  for (const std::string& bad : std::vector<std::string>{
           R"({"cmd":"import.run","source":"chromium:Default","history":true,"history_days":36501})",
           R"({"cmd":"import.run","source":")" + long_id + R"(","history":true})",
           R"({"cmd":"import.run","source":"chromium:Default"})",
           R"({"cmd":"import.run","source":"chromium:Default","history":"yes"})",
           R"({"cmd":"import.run","history":true})",
           R"({"cmd":"import.run","source":"chromium:Default","history":true,"history_days":-1})",
           R"({"cmd":"import.run","source":"chromium:Default","history":true,"history_days":4294967296})",
           R"({"cmd":"import.nonsense"})",
       }) {
    f.command(bad);
  }
  EXPECT_TRUE(f.host.sent.empty());
  EXPECT_FALSE(f.controller->state().running);
  f.command(R"({"cmd":"import.run","source":")" + edge_id + R"(","history":true})");
  EXPECT_EQ(f.of_type("import.error").at(0)["message"], "That source is no longer available. Scan again.");
  f.command(R"({"cmd":"import.run","source":"chromium:Default","history":true,"history_days":36500})");
  f.command(R"({"cmd":"import.run","source":"chromium:Other","history":true})");
  auto errors = f.of_type("import.error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1]["source"], "chromium:Other");
  EXPECT_EQ(errors[1]["message"], "Another import is running. Wait for it to finish or cancel it.");
  EXPECT_EQ(f.controller->state().running->source, "chromium:Default");
  f.host.pump();
  EXPECT_EQ(f.of_type("import.done").at(0)["history_added"], 1);
  f.command(R"({"cmd":"import.cancel"})");  // nothing runs: nothing happens
  EXPECT_FALSE(f.controller->state().running);
  // The cutoff: 0 days reads everything, one day reads nothing of 2023's visit.
  f.host.sent.clear();
  f.command(R"({"cmd":"import.preview","source":"chromium:Default","history":true,"history_days":0})");
  f.command(R"({"cmd":"import.preview","source":"chromium:Default","history":true,"history_days":1})");
  f.command(R"({"cmd":"import.preview","source":"chromium:Default"})");
  f.host.pump();
  // Only the latest preview reaches the chrome.
  auto previews = f.of_type("import.preview");
  ASSERT_EQ(previews.size(), 1u);
  EXPECT_EQ(base::dump_compact(previews[0]),
            R"({"type":"import.preview","source":"chromium:Default","bookmarks":0,"history":0,"warnings":[]})");
}

TEST(ImportControllerTest, PreviewCountsAndRunWithNothingAsked) {
  Fixture f;
  f.make_chromium(3);
  f.scan();
  f.host.sent.clear();
  f.command(R"({"cmd":"import.run","source":"chromium:Default"})");
  EXPECT_TRUE(f.host.sent.empty());
  f.command(R"({"cmd":"import.preview","source":"chromium:Default","bookmarks":true,"history":true,"history_days":null})");
  f.host.pump();
  EXPECT_EQ(base::dump_compact(f.of_type("import.preview").at(0)),
            R"({"type":"import.preview","source":"chromium:Default","bookmarks":2,"history":3,"warnings":[]})");
  f.command(R"({"cmd":"import.preview","source":"gone"})");
  EXPECT_EQ(f.host.sent.back()["error"], "That source is no longer available. Scan again.");
}

TEST(ImportControllerTest, StaleScansAreDropped) {
  Fixture f;
  f.make_chromium(1);
  f.command(R"({"cmd":"import.scan"})");
  f.command(R"({"cmd":"import.scan"})");
  f.host.pump();
  EXPECT_EQ(f.of_type("import.sources").size(), 1u);
}

// Hand-made scan results: the one of an older scan is dropped even when it comes last, and the bookmark
// files the user picked stay listed after the newer scan's sources.
TEST(ImportControllerTest, ScanResultOfAnOlderScanIsDroppedPickedFilesStay) {
  Fixture f;
  write_file(f.dir.path() / "picked.html", "<A HREF=https://x.example/>x</A>");
  f.host.chosen_file = f.dir.path() / "picked.html";
  f.command(R"({"cmd":"import.pick_html"})");
  f.host.inline_threads = false;  // the scans' own threads stay out of the way; their results are made here
  f.command(R"({"cmd":"import.scan"})");
  f.command(R"({"cmd":"import.scan"})");
  const uint64_t newer = f.controller->state().scan_generation;
  ImportSource older_source, newer_source;
  older_source.id = "firefox:old";
  newer_source.id = "chromium:Default";
  f.host.sent.clear();
  f.controller->on_import_sources_found({{newer_source}, std::nullopt, newer});
  f.controller->on_import_sources_found({{older_source}, std::nullopt, newer - 1});
  auto sources = f.of_type("import.sources");
  ASSERT_EQ(sources.size(), 1u);
  ASSERT_EQ(sources[0]["sources"].size(), 2u);
  EXPECT_EQ(sources[0]["sources"][0]["id"], "chromium:Default");
  EXPECT_EQ(sources[0]["sources"][1]["id"], "html:0");
  EXPECT_EQ(f.controller->state().sources.size(), 2u);

  // A lost worker ends only the import it ran.
  f.host.sent.clear();
  f.controller->on_import_worker_lost("chromium:Default");
  EXPECT_TRUE(f.host.sent.empty()) << "no import is running";
  f.host.pump();
}

TEST(ImportControllerTest, PickedFiles) {
  Fixture f;
  fs::path first = f.dir.path() / "b0.html";
  for (int i = 0; i <= 21; ++i) write_file(f.dir.path() / ("b" + std::to_string(i) + ".html"), "<A HREF=https://x.example/>x</A>");
  f.host.chosen_file = first;
  f.command(R"({"cmd":"import.pick_html"})");
  f.command(R"({"cmd":"import.pick_html"})");  // the same file keeps its entry
  EXPECT_EQ(f.host.sent.back()["selected"], "html:0");
  EXPECT_EQ(f.host.sent.back()["sources"].size(), 1u);
  EXPECT_EQ(f.host.sent.back()["sources"][0]["profile"], "b0.html");
  for (int i = 1; i <= 20; ++i) {
    f.host.chosen_file = f.dir.path() / ("b" + std::to_string(i) + ".html");
    f.command(R"({"cmd":"import.pick_html"})");
  }
  auto& st = f.controller->state();
  ASSERT_EQ(st.picked_files.size(), 20u);
  EXPECT_EQ(st.picked_files.front().number, 1u);  // the 21st file pushed out the oldest
  EXPECT_EQ(f.host.sent.back()["selected"], "html:20");
  f.host.chosen_file = first;
  f.command(R"({"cmd":"import.pick_html"})");
  EXPECT_EQ(f.host.sent.back()["selected"], "html:21");  // numbers are never reused
  f.scan();  // picked files survive a scan
  EXPECT_EQ(f.host.sent.back()["sources"].size(), 20u);
  // Exactly 50 MiB is taken, one byte more is refused.
  fs::path big = f.dir.path() / "big.html";
  write_file(big, "");
  fs::resize_file(big, kMaxBookmarkFileBytes + 1);
  f.host.chosen_file = big;
  f.command(R"({"cmd":"import.pick_html"})");
  EXPECT_EQ(f.host.sent.back()["message"], kBookmarkFileTooLarge);
  fs::resize_file(big, kMaxBookmarkFileBytes);
  f.command(R"({"cmd":"import.pick_html"})");
  EXPECT_EQ(f.host.sent.back()["type"], "import.sources");
  // Importing a picked file.
  f.host.sent.clear();
  f.command(R"({"cmd":"import.run","source":"html:21","bookmarks":true,"history":true})");
  f.host.pump();
  auto done = f.of_type("import.done").at(0);
  EXPECT_EQ(done["folder"], "Imported from HTML file (b0.html) · 3 Jul 2025");
}

TEST(ImportControllerTest, SafariFolderChoice) {
  Fixture f;
  f.host.chosen_folder = f.dir.path() / "nosafari";
  fs::create_directories(*f.host.chosen_folder);
  f.command(R"({"cmd":"import.pick_safari_folder"})");
  EXPECT_EQ(f.host.sent.back()["source"], "safari:default");
  EXPECT_EQ(f.host.sent.back()["type"], "import.error");
  EXPECT_FALSE(f.controller->state().safari_folder);
  write_file(f.dir.path() / "lib/Bookmarks.plist", "x");
  f.host.chosen_folder = f.dir.path() / "lib";
  f.command(R"({"cmd":"import.pick_safari_folder"})");
  f.host.pump();
  EXPECT_EQ(f.host.sent.back()["selected"], "safari:default");
  EXPECT_EQ(f.host.sent.back()["sources"][0]["id"], "safari:default");
}

TEST(ImportControllerTest, StepsThatCannotBeQueuedEndTheImport) {
  for (bool rollback : {false, true}) {
    Fixture f;
    f.make_chromium(10);
    f.scan();
    f.host.drop_steps = !rollback;
    f.host.drop_rollback = rollback;
    if (rollback) f.host.fail_history_chunk = 1;
    f.command(R"({"cmd":"import.run","source":"chromium:Default","history":true})");
    f.host.pump();
    EXPECT_FALSE(f.controller->state().running) << rollback;
    EXPECT_EQ(f.of_type("import.error").size(), 1u) << rollback;
  }
}

TEST(ImportControllerTest, ReadFailuresAndTheDatabase) {
  Fixture f;
  f.make_chromium(1);
  f.scan();
  f.host.database = false;
  f.command(R"({"cmd":"import.run","source":"chromium:Default","history":true})");
  EXPECT_EQ(f.host.sent.back()["message"], "Unavailable: couldn't open Quorvel's data file.");
  f.host.database = true;
  write_file(f.dir.path() / "home/.config/chromium/Default/Bookmarks", "{broken");
  f.command(R"({"cmd":"import.run","source":"chromium:Default","bookmarks":true})");
  f.host.pump();
  EXPECT_EQ(f.host.sent.back()["message"], "Chromium's Bookmarks file is damaged and can't be read.");
  EXPECT_FALSE(f.controller->state().running);
  f.host.fail_thread_start = true;
  f.command(R"({"cmd":"import.run","source":"chromium:Default","bookmarks":true})");
  EXPECT_FALSE(f.controller->state().running);
}

TEST(ImportControllerTest, WorkerThatEndsWithoutAResultIsCaughtByItsGuard) {
  quorvel::test::TempDir dir;
  FakeHost host(dir.path() / "profile.sqlite");
  ImportControllerOptions o;
  o.copy = CopyOptions{dir.path() / "copies", [](auto) {}};
  o.run.accept_visit = [](std::string_view) -> bool { throw std::runtime_error("filter broke"); };
  auto controller = ImportController::create(host, o);
  host.roots = SearchRoots{dir.path() / "home", dir.path() / "home/.config"};
  fs::path p = dir.path() / "home/.config/chromium/Default";
  write_file(p / "Bookmarks", R"({"roots":{}})");
  {
    auto c = store::Connection::open((p / "History").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c->exec("CREATE TABLE urls(id INTEGER PRIMARY KEY, url TEXT, title TEXT, hidden INTEGER);"
                        "CREATE TABLE visits(id INTEGER PRIMARY KEY, url INTEGER, visit_time INTEGER, transition INTEGER);"
                        "INSERT INTO urls VALUES (1, 'https://a/', 't', 0);"
                        "INSERT INTO visits(url, visit_time, transition) VALUES (1, 13300000000000000, 0);"));
  }
  controller->handle_import_command(base::json::parse(R"({"cmd":"import.scan"})"));
  host.pump();
  controller->handle_import_command(
      base::json::parse(R"({"cmd":"import.run","source":"chromium:Default","history":true})"));
  host.pump();
  EXPECT_FALSE(controller->state().running);
  ASSERT_EQ(host.sent.back()["type"], "import.error");
  EXPECT_EQ(host.sent.back()["message"], "Quorvel couldn't read that data. Nothing was added.");
}

TEST(ImportControllerTest, MessagesAndTitles) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Quit Firefox and try again.", "Quit Firefox and try again."},
      {"\xC3\x89tait illisible.", "\xC3\x89tait illisible."},
      {"lower case.", "Couldn't read Arc's data. Quit Arc and try again."},
      {"No full stop", "Couldn't read Arc's data. Quit Arc and try again."},
      {"Failed (os error 13).", "Couldn't read Arc's data. Quit Arc and try again."},
  };
  for (const auto& c : cases) EXPECT_EQ(import_error_message(base::Error(c.text), "Arc"), c.shown);
  ImportSource s;
  s.browser_label = "Firefox";
  for (auto [profile, title] : {std::pair{"  ", "Imported from Firefox · 3 Jul 2025"},
                                std::pair{"FIREFOX", "Imported from Firefox · 3 Jul 2025"},
                                std::pair{" Work ", "Imported from Firefox (Work) · 3 Jul 2025"}}) {
    s.profile_label = profile;
    EXPECT_EQ(import_folder_title(s, 1'751'500'800'000 + 86'399'999), title);
  }
  EXPECT_EQ(html_source_label(PickedFile{3, "/x/.."}).profile, "bookmarks.html");
}

}  // namespace
}  // namespace quorvel::import
