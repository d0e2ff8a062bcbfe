// The "sync." commands on real profile databases, with the dialogs answered by the test: the refusals in
// their order, the passphrase rule, choosing and forgetting the folder, publishing (and Local only turned on
// while it runs), and importing into another profile with its confirmation, the setup rules and what a
// second import or a setup saved meanwhile leaves.
#include "personal/sync_commands.h"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/net_policy.h"
#include "base/files.h"
#include "base/thread.h"
#include "personal/snapshot_file.h"
#include "store/open.h"
#include "test_support/fake_file_dialogs.h"
#include "test_support/temp_dir.h"

namespace quorvel::personal {
namespace {

namespace fs = std::filesystem;

// The database thread needs a poster for the main thread, but these tests take results through
// Loop, so whatever the store itself posts is dropped.
class DroppingPoster : public store::MainThreadPoster {
 public:
  void post(store::MainTask) override {}
};

// Tasks for the main thread wait here until the test runs them.
class Loop {
 public:
  // Can be called from another thread than the test's. The task only waits here, so its effects
  // appear in the test when run_one() reaches it, in the order of posting.
  bool post(SyncTask task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    ready_.notify_all();
    return true;
  }
  // Runs one task; false when none came within the bound.
  bool run_one() {
    // The bound of 30 seconds is for one wait, so a task that never comes fails the test instead
    // of hanging it. The predicate covers a task posted before the wait began.
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, std::chrono::seconds(30), [this] { return !tasks_.empty(); })) return false;
    SyncTask task = std::move(tasks_.front());
    tasks_.pop_front();
    // The lock is released before the task runs, because a task may post the next one to this loop
    // and the mutex is not recursive.
    lock.unlock();
    task();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<SyncTask> tasks_;
};

// One browser instance: its folder with personal.json and a migrated profile.sqlite on its own thread.
class SyncInstance : public SyncHost {
 public:
  SyncInstance() {
    auto conn = store::open_and_migrate(dir.path() / "profile.sqlite");
    EXPECT_TRUE(conn.has_value());
    // The connection moves to the database thread here. From then on the tests reach it only
    // through jobs, as on_db() does.
    db = store::start_db_thread(std::move(*conn), std::make_shared<DroppingPoster>());
  }
  // The threads are joined first: their bodies use this object, and destroying a std::thread that
  // is still joinable ends the process. Only then is the store shut down. Tasks still waiting in
  // the loop are never run.
  ~SyncInstance() override {
    for (auto& t : threads) t.join();
    store::shutdown_profile_store(db);
  }

  bool agent_session_active() override { return agent; }
  base::Result<fs::path> personal_path() override { return dir.path() / "personal.json"; }
  void post_to_chrome(base::json message) override { posted.push_back(std::move(message)); }
  app::Settings& settings() override { return current; }
  // Keeps the settings as they were before the change; the new ones are read from `current`.
  void settings_changed(const app::Settings& before) override { changes.push_back(before); }
  std::vector<StripTab> strip_tabs() override { return {}; }
  void open_workspace_page(const std::string&) override {}
  platform::FileDialogs& dialogs() override { return fake_dialogs; }
  bool active_tab_private() override { return private_tab; }
  bool& sync_busy() override { return *busy; }
  bool has_database() override { return true; }
  bool submit_db_job(store::DbJob job) override {
    auto token = std::make_shared<char>(0);
    std::weak_ptr<char> watch = token;
    store::submit_db_job(db, [token, job = std::move(job)](store::Connection& c) mutable { job(c); });
    return !watch.expired();
  }
  SyncPoster main_poster() override {
    return [this](SyncTask t) { return loop.post(std::move(t)); };
  }
  base::Status start_thread(std::string name, std::move_only_function<void()> body) override {
    // The name is read back inside the new thread, before the body runs. thread_names has no lock,
    // so a test may read it only after something the body did has reached it through the loop.
    threads.push_back(base::spawn_named_thread(std::move(name), [this, body = std::move(body)]() mutable {
      thread_names.push_back(base::current_thread_name());
      body();
    }));
    return {};
  }
  void post_bookmark_tree() override { ++tree_posts; }

  // The command is kept in a member and handed over as an lvalue, so a test can look afterwards at
  // what the handler left in it.
  void run(base::json command) {
    last_command = std::move(command);
    handle_sync_command(*this, last_command);
  }
  // The message of the last "sync.status", and its busy flag.
  std::string status() const {
    // Searches from the newest message, since other types such as "personal" are posted between
    // statuses. "(none)" means that no status has come since `posted` was last cleared.
    for (auto it = posted.rbegin(); it != posted.rend(); ++it)
      if ((*it)["type"] == "sync.status") return (*it)["message"];
    return "(none)";
  }
  // The flag as the chrome was told it, which is separate from *busy, the flag the handler works
  // with. Tests check both.
  bool status_busy() const {
    for (auto it = posted.rbegin(); it != posted.rend(); ++it)
      if ((*it)["type"] == "sync.status") return (*it)["busy"];
    return false;
  }
  // Runs main-thread tasks until the last status is `text`.
  bool run_until_status(std::string_view text) {
    // The status is compared before a task is run, so a text that is already the last status
    // returns true at once. A test waiting for the same text twice needs another status in
    // between, as start_import() brings with "Decrypting".
    while (status() != text)
      if (!loop.run_one()) return false;
    return true;
  }

  // Runs `op` on the database thread and blocks until its result is there. The operation must
  // return a value, because the result goes through set_value(). Calling this while hold_db()
  // holds the thread would never return.
  template <typename Op>
  auto on_db(Op op) {
    using R = std::invoke_result_t<Op&, store::Connection&>;
    auto p = std::make_shared<std::promise<R>>();
    auto f = p->get_future();
    store::submit_db_job(db, [p, op = std::move(op)](store::Connection& c) mutable { p->set_value(op(c)); });
    return f.get();
  }
  store::BookmarkNode tree() {
    auto t = on_db([](store::Connection& c) { return store::load_bookmark_tree(c); });
    EXPECT_TRUE(t);
    return *t;
  }
  // Holds the database thread until the returned promise is set.
  std::shared_ptr<std::promise<void>> hold_db() {
    // The job has its own reference to the gate, so dropping the returned promise does not free
    // the thread; the test has to set it. Waiting for `started` means the thread is already held
    // when this returns, with no earlier job still running.
    auto gate = std::make_shared<std::promise<void>>();
    auto started = std::make_shared<std::promise<void>>();
    store::submit_db_job(db, [gate, started](store::Connection&) {
      started->set_value();
      gate->get_future().wait();
    });
    started->get_future().wait();
    return gate;
  }

  // Declared first and so destroyed last: the folder outlives the store and the other members that
  // may use files in it.
  test::TempDir dir;
  store::ProfileStore db;
  // Tests also set this flag directly to imitate an operation that is running.
  std::shared_ptr<bool> busy = std::make_shared<bool>(false);
  bool agent = false, private_tab = false;
  app::Settings current;
  std::vector<app::Settings> changes;
  std::vector<base::json> posted;
  test::FakeFileDialogs fake_dialogs;
  Loop loop;
  std::vector<std::thread> threads;
  std::vector<std::string> thread_names;
  int tree_posts = 0;
  base::json last_command;
};

// Without a password the key is missing altogether, which is a different case from an empty
// string.
base::json sync_cmd(std::string_view name, std::optional<std::string> password = std::nullopt) {
  base::json c = {{"cmd", std::string(name)}};
  if (password) c["password"] = *password;
  return c;
}

// 24 characters, well over the minimum of 12, so a test using it gets past the length rule.
const std::string kSyncPass = "a long enough passphrase";

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sorted because a directory is listed in no defined order. Every entry is returned, whatever its
// extension, so callers use a folder that holds nothing but snapshots.
std::vector<fs::path> snapshots_in(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Opens the dialog and answers it in one step. ASSERT_EQ leaves only this helper, so after a
// failure here the calling test still goes on.
void choose_folder(SyncInstance& h, const fs::path& folder) {
  h.run(sync_cmd("sync.folder"));
  ASSERT_EQ(h.fake_dialogs.open_count(), 1u);
  EXPECT_EQ(h.fake_dialogs.front().kind, test::FakeFileDialogs::Kind::Folder);
  EXPECT_EQ(h.fake_dialogs.front().title, "Choose your existing synced folder");
  h.fake_dialogs.answer(folder);
}

// The switch is global, not part of an instance, so it must be off again even when an ASSERT
// leaves the test early. The destructor sets it to off and not to its former value, so scopes
// should not be nested.
struct LocalOnlyScope {
  explicit LocalOnlyScope(bool on) { app::set_local_only(on); }
  ~LocalOnlyScope() { app::set_local_only(false); }
};

// Each step makes several reasons for refusal true at once, and the status shows which is checked
// first: agent or private browsing, a running operation, Local only, the passphrase, then the
// action and its folder.
TEST(SyncCommands, RefusalsComeInTheirOrder) {
  SyncInstance h;
  const std::string regular = "Folder sync is available only in regular browsing, outside agent mode.";
  *h.busy = true;
  // The busy flag is set as well, so this status shows that the agent check comes before it; the
  // private tab below does the same.
  h.agent = true;
  h.run(sync_cmd("sync.disconnect"));
  EXPECT_EQ(h.status(), regular);
  h.agent = false;
  h.private_tab = true;
  h.run(sync_cmd("sync.folder"));
  EXPECT_EQ(h.status(), regular);
  h.private_tab = false;
  // Even the unknown "sync.other" gets the busy answer, so the flag is checked before the action's
  // name. Clearing `posted` makes sure that the status comes from this command.
  for (const char* c : {"sync.folder", "sync.disconnect", "sync.publish", "sync.import", "sync.other"}) {
    h.posted.clear();
    h.run(sync_cmd(c, kSyncPass));
    EXPECT_EQ(h.status(), "A sync operation is already running.") << c;
    EXPECT_TRUE(h.status_busy()) << c;
  }
  *h.busy = false;
  // The refused "sync.folder" commands opened no dialog.
  EXPECT_EQ(h.fake_dialogs.open_count(), 0u);

  // Local only refuses publish and import before the passphrase is looked at; the folder can still be chosen.
  {
    LocalOnlyScope local(true);
    // No password here and only five characters in the import below: both would break the
    // passphrase rule, and no folder is chosen yet, but Local only is reported first.
    h.run(sync_cmd("sync.publish"));
    EXPECT_EQ(h.status(), "Turn off Local only before sharing data through a synced folder");
    h.run(sync_cmd("sync.import", "short"));
    EXPECT_EQ(h.status(), "Turn off Local only before sharing data through a synced folder");
    choose_folder(h, h.dir.path());
    EXPECT_EQ(h.status(), "Folder selected. Your folder provider handles transport; publish or import a snapshot when ready.");
  }

  // The passphrase: characters counted as scalar values, bytes capped.
  const std::string key4 = "\U0001F511";
  // The character takes four bytes in UTF-8 and two units in UTF-16. Eleven of them are 44 bytes
  // or 22 units, so counting either would accept what must be refused; counting scalar values
  // gives 11, below 12.
  std::string twelve, eleven;
  for (int i = 0; i < 12; ++i) twelve += key4;
  for (int i = 0; i < 11; ++i) eleven += key4;
  const std::string bad = "Use a passphrase of at least 12 characters (at most 1024 bytes)";
  struct Case {
    std::string name;
    base::json command;
    std::string status;
  };
  // An unknown action shows the passphrase rule alone: a good passphrase ends in "Unknown sync
  // action" with no dialog or folder involved. The number has 15 digits, so it would be long
  // enough if it were turned into text. 1,024 bytes pass and 1,025 do not.
  const std::vector<Case> cases = {
      {"no password", sync_cmd("sync.other"), bad},
      {"password not a string", base::json{{"cmd", "sync.other"}, {"password", 123456789012345}}, bad},
      {"11 four-byte characters", sync_cmd("sync.other", eleven), bad},
      {"12 four-byte characters", sync_cmd("sync.other", twelve), "Unknown sync action"},
      {"1,024 ASCII", sync_cmd("sync.other", std::string(1024, 'p')), "Unknown sync action"},
      {"1,025 ASCII", sync_cmd("sync.other", std::string(1025, 'p')), bad},
  };
  for (const Case& c : cases) {
    h.run(c.command);
    EXPECT_EQ(h.status(), c.status) << c.name;
    EXPECT_TRUE(h.last_command.is_null()) << c.name << ": the command keeps nothing of what it held";
  }

  // No folder, then a folder that went away.
  h.run(sync_cmd("sync.disconnect"));
  EXPECT_EQ(h.status(), "Folder disconnected. Existing encrypted snapshots were kept.");
  h.run(sync_cmd("sync.publish", kSyncPass));
  EXPECT_EQ(h.status(), "Choose a synced folder first");
  // The folder exists when it is chosen and is removed afterwards, so publishing has to look at
  // the disk again and not rely on the stored path.
  const fs::path gone = h.dir.path() / "gone";
  fs::create_directory(gone);
  choose_folder(h, gone);
  fs::remove(gone);
  h.run(sync_cmd("sync.publish", kSyncPass));
  EXPECT_EQ(h.status(), "The synced folder is unavailable");
  // A refusal must not leave the flag set, or every later command would be answered as busy.
  EXPECT_FALSE(*h.busy);
}

TEST(SyncCommands, TheFolderIsKeptCanonicalAndForgotten) {
  SyncInstance h;
  const fs::path real = h.dir.path() / "Shared";
  fs::create_directory(real);
  fs::create_directory_symlink(real, h.dir.path() / "link");
  // The path holds both a symbolic link and a dot, so storing it as given would differ from the
  // canonical path expected below.
  choose_folder(h, h.dir.path() / "link" / "." );
  auto data = load_personal_file(h.dir.path() / "personal.json");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->sync_folder, fs::canonical(real).string());
  // The chrome learns it from the "personal" message, posted before the status.
  ASSERT_GE(h.posted.size(), 2u);
  // The status is the last message, so the one before it has to be "personal".
  EXPECT_EQ(h.posted[h.posted.size() - 2]["type"], "personal");
  EXPECT_EQ(h.posted[h.posted.size() - 2]["sync_folder"], fs::canonical(real).string());
  // A cancelled dialog says and changes nothing.
  h.posted.clear();
  h.run(sync_cmd("sync.folder"));
  h.fake_dialogs.answer(std::nullopt);
  EXPECT_TRUE(h.posted.empty());
  h.run(sync_cmd("sync.disconnect"));
  data = load_personal_file(h.dir.path() / "personal.json");
  ASSERT_TRUE(data);
  EXPECT_FALSE(data->sync_folder);
  // Disconnecting removes only the stored path; the directory itself stays.
  EXPECT_TRUE(fs::exists(real));
}

// The Favorites entry is added last on purpose: a snapshot in order of insertion would differ from
// one in tree order.
void add_bookmarks(SyncInstance& h) {
  h.on_db([](store::Connection& c) {
    auto folder = store::insert_bookmark(c, "other", std::nullopt, "folder", "Reading", std::nullopt);
    EXPECT_TRUE(folder);
    EXPECT_TRUE(store::add_bookmark(c, *folder, std::nullopt, "Caf\u00e9 \u2014 menu", "https://example.org/caf%C3%A9"));
    EXPECT_TRUE(store::add_bookmark(c, *folder, std::nullopt, "Sign in", "https://accounts.google.com/signin"));
    // Stored by an older version or another importer: the bookmark commands would refuse it today.
    EXPECT_TRUE(store::insert_bookmark(c, "other", std::nullopt, "url", "Old", std::string("ftp://files.example.org/")));
    EXPECT_TRUE(store::add_bookmark(c, "favorites", std::nullopt, "News", "https://news.example.com/"));
    // on_db() hands the result to a promise, so the lambda must return something.
    return 0;
  });
}

// Publishes and checks that exactly one file was added. It returns the last path in sorted order
// and uses only EXPECT, since ASSERT cannot be used in a function that returns a value.
fs::path publish(SyncInstance& h, const fs::path& folder) {
  const auto before = snapshots_in(folder).size();
  h.run(sync_cmd("sync.publish", kSyncPass));
  EXPECT_EQ(h.status(), "Encrypting a new snapshot\u2026");
  EXPECT_TRUE(h.status_busy());
  EXPECT_TRUE(h.run_until_status("Encrypted snapshot published. Open it on another desktop with the same passphrase."))
      << h.status();
  EXPECT_FALSE(h.status_busy());
  auto files = snapshots_in(folder);
  EXPECT_EQ(files.size(), before + 1);
  return files.empty() ? fs::path() : files.back();
}

TEST(SyncCommands, PublishWritesWhatImportReads) {
  SyncInstance h;
  const fs::path folder = h.dir.path() / "Shared";
  fs::create_directory(folder);
  choose_folder(h, folder);
  add_bookmarks(h);
  h.current.theme = app::Theme::Sakura;
  // This replaces the whole file, so the folder has to be written again; without it, publishing
  // would answer "Choose a synced folder first".
  ASSERT_TRUE(save_personal_file(h.dir.path() / "personal.json",
                                 {{{"Reading", {}}}, {}, fs::canonical(folder).string()}));

  h.run(sync_cmd("sync.publish", kSyncPass));
  EXPECT_TRUE(h.last_command.is_null());
  // While it runs every sync command is refused, the folder's removal too.
  h.run(sync_cmd("sync.disconnect"));
  // No loop task has run since the publish began, so its end cannot have been handled yet, however
  // fast the other threads are.
  EXPECT_EQ(h.status(), "A sync operation is already running.");
  EXPECT_TRUE(h.status_busy());
  ASSERT_TRUE(h.run_until_status("Encrypted snapshot published. Open it on another desktop with the same passphrase."));
  EXPECT_FALSE(*h.busy);
  auto files = snapshots_in(folder);
  ASSERT_EQ(files.size(), 1u);
  auto opened = open_snapshot(files[0], base::SecretText(kSyncPass));
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->setup.theme, app::Theme::Sakura);
  ASSERT_EQ(opened->presets.size(), 1u);
  EXPECT_EQ(opened->presets[0].name, "Reading");
  // Depth first, with the titles of the folders above; the sign-in page and the other scheme left out.
  ASSERT_EQ(opened->bookmarks.size(), 2u);
  // Four bookmarks were stored and two remain. News comes first although it was added last, and
  // each path begins with the title of its root.
  EXPECT_EQ(opened->bookmarks[0], (SnapshotBookmark{"News", "https://news.example.com/", {"Favorites"}}));
  EXPECT_EQ(opened->bookmarks[1], (SnapshotBookmark{"Caf\u00e9 \u2014 menu", "https://example.org/caf%C3%A9", {"Bookmarks", "Reading"}}));

  // A second publish adds a file; the first stays as it was.
  const std::string first = file_text(files[0]);
  publish(h, folder);
  // Compares the bytes, so rewriting the first file with the same content under new encryption
  // would fail too.
  EXPECT_EQ(file_text(files[0]), first);

  // A bookmark the importing side would refuse makes every publish fail, with the one fixed text.
  h.on_db([](store::Connection& c) {
    // The title of 513 characters is not skipped as the ftp address was: it stops the whole
    // publish. The count of two below shows that the failed attempt added no file.
    return store::insert_bookmark(c, "other", std::nullopt, "url", std::string(513, 't'), std::string("https://long.example/")).has_value();
  });
  h.run(sync_cmd("sync.publish", kSyncPass));
  ASSERT_TRUE(h.run_until_status("Couldn't publish the snapshot. Existing snapshots were kept."));
  EXPECT_EQ(snapshots_in(folder).size(), 2u);
}

TEST(SyncCommands, LocalOnlyTurnedOnWhilePublishingLeavesNoFile) {
  SyncInstance h;
  const fs::path folder = h.dir.path() / "Shared";
  fs::create_directory(folder);
  choose_folder(h, folder);
  // Holding the database thread first keeps the publish from getting past its database work, so
  // the switch is sure to change after the command was accepted and before the file could be
  // written.
  auto gate = h.hold_db();
  h.run(sync_cmd("sync.publish", kSyncPass));
  EXPECT_EQ(h.status(), "Encrypting a new snapshot\u2026");
  // Stays on until the test ends, so it covers everything the publish does after the gate opens.
  LocalOnlyScope local(true);
  gate->set_value();
  ASSERT_TRUE(h.run_until_status("Couldn't publish the snapshot. Existing snapshots were kept."));
  EXPECT_FALSE(h.status_busy());
  EXPECT_TRUE(snapshots_in(folder).empty());
}

// A snapshot for the importing profile, sealed as another computer would have published it.
fs::path snapshot_file(const fs::path& folder, std::vector<Preset> presets, std::vector<SnapshotBookmark> bookmarks,
                       app::Theme theme = app::Theme::Midnight, uint64_t created_ms = 42) {
  // Everything is sealed with kSyncPass, so an import must use the same passphrase unless it tests
  // a wrong one.
  Snapshot s;
  s.created_ms = created_ms;
  s.setup.theme = theme;
  s.presets = std::move(presets);
  s.bookmarks = std::move(bookmarks);
  auto sealed = seal_snapshot(s, kSyncPass);
  EXPECT_TRUE(sealed);
  EXPECT_TRUE(write_snapshot_file(folder, s.created_ms, *sealed));
  // The last path in sorted order, which need not be the file just written when the folder already
  // holds others.
  return snapshots_in(folder).back();
}

// Starts an import of `file` and answers the file dialog.
void start_import(SyncInstance& h, const fs::path& file, const std::string& pass = kSyncPass) {
  // Ends with the file dialog answered and its checks done; the decrypted result still has to come
  // through the loop. The dialog must start in the file's own folder, so tests put their files
  // directly into the chosen one.
  h.run(sync_cmd("sync.import", pass));
  ASSERT_EQ(h.fake_dialogs.open_count(), 1u);
  const auto& open = h.fake_dialogs.front();
  EXPECT_EQ(open.kind, test::FakeFileDialogs::Kind::Open);
  EXPECT_EQ(open.type.name, "Encrypted Quorvel snapshot");
  EXPECT_EQ(open.type.extensions, std::vector<std::string>{"quosync"});
  EXPECT_EQ(open.start_folder, file.parent_path());
  h.fake_dialogs.answer(file);
}

// Runs the loop until the confirmation is asked.
bool until_confirmation(SyncInstance& h) {
  // Returns at once if a dialog is already open, and false if it is not a confirmation. An import
  // that fails opens none, so this then waits out the bound of run_one().
  while (h.fake_dialogs.open_count() == 0)
    if (!h.loop.run_one()) return false;
  return h.fake_dialogs.front().kind == test::FakeFileDialogs::Kind::Confirm;
}

const std::string kImported = "Snapshot imported. Existing bookmarks were kept; duplicate URLs were skipped.";

// Returns a reference into its argument. With a temporary tree, as in other_root(h.tree()), it is
// valid only within that expression. Without an "other" root the tree itself is returned.
const store::BookmarkNode& other_root(const store::BookmarkNode& tree) {
  for (const auto& root : tree.children)
    if (root.guid == "other") return root;
  return tree;
}

// Looks only at direct children of the "other" root; each match adds one, as a bool converts to 1.
int count_synced_folders(const store::BookmarkNode& tree) {
  int n = 0;
  for (const auto& root : tree.children)
    if (root.guid == "other")
      for (const auto& c : root.children) n += c.kind == "folder" && c.title == "Synced bookmarks";
  return n;
}

TEST(SyncCommands, ImportAddsBookmarksSetupsAndPreferencesOnce) {
  SyncInstance h;
  const fs::path folder = h.dir.path() / "Shared";
  fs::create_directory(folder);
  choose_folder(h, folder);
  ASSERT_TRUE(save_personal_file(h.dir.path() / "personal.json", {{{"work", {}}}, {}, fs::canonical(folder).string()}));
  // Differs from the snapshot's address only after the "#", so the two count as duplicates.
  h.on_db([](store::Connection& c) { return store::add_bookmark(c, "other", std::nullopt, "Known", "https://known.example/#a").has_value(); });
  BrowsingSetup theirs;
  // Unlike the default setup of the local "work", so the test can tell which of the two was kept.
  theirs.theme = app::Theme::Autumn;
  const fs::path file = snapshot_file(
      folder, {{"Work", theirs}, {"Travel", theirs}},
      {{"Known again", "https://known.example/#b", {"Bookmarks"}},
       {"Menu", "https://menu.example/", {"Bookmarks", "Food"}},
       {"Other food", "https://food.example/", {"Bookmarks", "food"}},
       {"Top", "https://top.example/", {}}});

  start_import(h, file);
  EXPECT_EQ(h.status(), "Decrypting and validating snapshot\u2026");
  EXPECT_TRUE(h.status_busy());
  ASSERT_TRUE(until_confirmation(h));
  EXPECT_EQ(h.fake_dialogs.front().title, "Import encrypted setup?");
  // The numbers are those in the snapshot, not what will be added: of the 4 bookmarks one is
  // already known, and of the 2 setups one has a local name.
  EXPECT_EQ(h.fake_dialogs.front().text,
            "Add 4 bookmarks and 2 saved setups? Current appearance and browsing preferences will be replaced. "
            "Existing bookmarks and project workspaces are kept. Same-name setup conflicts are kept locally. "
            "Imported setups never run commands.");
  // The question is covered by the flag.
  h.run(sync_cmd("sync.folder"));
  EXPECT_EQ(h.status(), "A sync operation is already running.");
  h.fake_dialogs.answer_confirm(true);
  ASSERT_TRUE(h.run_until_status(kImported)) << h.status();
  EXPECT_FALSE(h.status_busy());
  // Just one thread was started through the host for the whole import. The name is 15 characters
  // long, the most Linux keeps for a thread.
  EXPECT_EQ(h.thread_names, std::vector<std::string>{"quorvel-sync-de"});

  // Bookmarks: one new folder at the end of Bookmarks, case-distinct folders kept apart, the known address
  // (fragments aside) left out.
  store::BookmarkNode tree = h.tree();
  ASSERT_EQ(count_synced_folders(tree), 1);
  const store::BookmarkNode* synced = nullptr;
  // Takes the last child, so the new folder must come after "Known". The pointer leads into
  // `tree`, which has to stay alive and unchanged while it is used.
  for (const auto& root : tree.children)
    if (root.guid == "other") synced = &root.children.back();
  ASSERT_NE(synced, nullptr);
  // The folder "Bookmarks" and, beside it, "Top", whose path in the snapshot is empty.
  ASSERT_EQ(synced->children.size(), 2u);
  const store::BookmarkNode& bookmarks = synced->children[0];
  EXPECT_EQ(bookmarks.title, "Bookmarks");
  ASSERT_EQ(bookmarks.children.size(), 2u);
  EXPECT_EQ(bookmarks.children[0].title, "Food");
  EXPECT_EQ(bookmarks.children[1].title, "food");
  EXPECT_EQ(synced->children[1].title, "Top");
  // Setups: the local "work" wins over "Work"; "Travel" is appended.
  auto data = load_personal_file(h.dir.path() / "personal.json");
  ASSERT_TRUE(data);
  ASSERT_EQ(data->presets.size(), 2u);
  EXPECT_EQ(data->presets[0].name, "work");
  EXPECT_EQ(data->presets[0].setup, BrowsingSetup{});
  EXPECT_EQ(data->presets[1].name, "Travel");
  // Preferences: the twelve settings replaced and announced; the lists posted again.
  EXPECT_EQ(h.current.theme, app::Theme::Midnight);
  ASSERT_EQ(h.changes.size(), 1u);
  EXPECT_EQ(h.changes[0].theme, app::Theme::System);
  EXPECT_EQ(h.tree_posts, 1);

  // The same snapshot again: every bookmark counted, nothing added, no second folder, still a success.
  start_import(h, file);
  ASSERT_TRUE(until_confirmation(h));
  EXPECT_TRUE(h.fake_dialogs.front().text.starts_with("Add 4 bookmarks and 2 saved setups?"));
  h.fake_dialogs.answer_confirm(true);
  ASSERT_TRUE(h.run_until_status(kImported)) << h.status();
  // Still one: with every address known, not even an empty folder is added.
  EXPECT_EQ(count_synced_folders(h.tree()), 1);
  data = load_personal_file(h.dir.path() / "personal.json");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->presets.size(), 2u);
}

// A snapshot published before the one imported last is asked about as any other, and its preferences
// replace the current ones on the answer OK; the file keeps no mark of what was imported.
TEST(SyncCommands, AnOlderSnapshotIsImportedAsAnyOther) {
  SyncInstance h;
  const fs::path folder = h.dir.path() / "Shared";
  fs::create_directory(folder);
  choose_folder(h, folder);
  // The older time is 86,400,000 milliseconds earlier, which is one day.
  constexpr uint64_t kNewer = 1'797'573'600'000, kOlder = kNewer - 86'400'000;
  const fs::path newer = snapshot_file(folder, {}, {}, app::Theme::Autumn, kNewer);
  start_import(h, newer);
  ASSERT_TRUE(until_confirmation(h));
  h.fake_dialogs.answer_confirm(true);
  ASSERT_TRUE(h.run_until_status(kImported)) << h.status();
  EXPECT_EQ(h.current.theme, app::Theme::Autumn);

  // The returned path is not used, because it could be the newer file. The folder holds just two,
  // so the loop below takes the one that is not `newer`.
  snapshot_file(folder, {}, {}, app::Theme::Midnight, kOlder);
  fs::path older;
  for (const fs::path& f : snapshots_in(folder))
    if (f != newer) older = f;
  start_import(h, older);
  ASSERT_TRUE(until_confirmation(h));
  EXPECT_EQ(h.fake_dialogs.front().title, "Import encrypted setup?");
  EXPECT_EQ(h.fake_dialogs.front().text,
            "Add 0 bookmarks and 0 saved setups? Current appearance and browsing preferences will be replaced. "
            "Existing bookmarks and project workspaces are kept. Same-name setup conflicts are kept locally. "
            "Imported setups never run commands.");
  h.fake_dialogs.answer_confirm(true);
  ASSERT_TRUE(h.run_until_status(kImported)) << h.status();
  EXPECT_EQ(h.current.theme, app::Theme::Midnight);
  // Searches the raw text, so a field that the loader would ignore is found too. The stored folder
  // path is part of that text, so the temporary folder's name must not contain "import".
  EXPECT_EQ(base::read_file_limited(h.dir.path() / "personal.json", 1 << 20).value_or("").find("import"),
            std::string::npos);
}

TEST(SyncCommands, ImportEndsEarlyAndChangesNothing) {
  SyncInstance h;
  const fs::path folder = h.dir.path() / "Shared";
  fs::create_directory(folder);
  choose_folder(h, folder);
  std::vector<Preset> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back({"Local " + std::to_string(i), {}});
  ASSERT_TRUE(save_personal_file(h.dir.path() / "personal.json", {thirty, {}, fs::canonical(folder).string()}));
  const std::string personal = file_text(h.dir.path() / "personal.json");
  std::vector<Preset> five;
  // No name matches a local one, so nothing is merged away: 30 + 5 = 35, over the limit of 32.
  for (int i = 0; i < 5; ++i) five.push_back({"New " + std::to_string(i), {}});
  const fs::path file = snapshot_file(folder, five, {{"New", "https://new.example/", {"Bookmarks"}}});
  const auto rows_before = other_root(h.tree()).children.size();

  // An import adds its folder directly under "other", so counting the children there is enough to
  // notice it. The personal file is compared byte by byte.
  auto nothing_changed = [&](const std::string& why) {
    EXPECT_FALSE(*h.busy) << why;
    EXPECT_FALSE(h.status_busy()) << why;
    EXPECT_EQ(file_text(h.dir.path() / "personal.json"), personal) << why;
    EXPECT_EQ(other_root(h.tree()).children.size(), rows_before) << why;
    EXPECT_TRUE(h.changes.empty()) << why;
  };
  // 30 local and 5 new setups are too many.
  start_import(h, file);
  ASSERT_TRUE(until_confirmation(h));
  h.fake_dialogs.answer_confirm(true);
  // The status is there without running another loop task: the limit is checked straight on the
  // answer, and the bookmarks must not have been added by then.
  EXPECT_EQ(h.status(), "Keep at most 32 saved setups");
  nothing_changed("too many setups");
  // Cancelled.
  start_import(h, file);
  ASSERT_TRUE(until_confirmation(h));
  h.fake_dialogs.answer_confirm(false);
  EXPECT_EQ(h.status(), "Import cancelled. Nothing changed.");
  nothing_changed("cancelled");
  // A wrong passphrase; a second attempt can start at once.
  start_import(h, file, "not the passphrase at all");
  ASSERT_TRUE(h.run_until_status("Wrong passphrase, or the snapshot was changed or damaged"));
  nothing_changed("wrong passphrase");
  // Local only turned on while decrypting.
  start_import(h, file);
  {
    // Turned on after the import has started, since the command itself would be refused otherwise.
    // The result waits in the loop until run_until_status(), so it is handled with the switch on.
    LocalOnlyScope local(true);
    ASSERT_TRUE(h.run_until_status("Local only was enabled; importing cancelled"));
  }
  nothing_changed("local only");
  EXPECT_EQ(h.fake_dialogs.open_count(), 0u);
  // A file that is not a snapshot; a cancelled file dialog says nothing.
  std::ofstream(folder / "other.quosync") << "{\"not\": \"a snapshot\"} and more text to pass sixty-four bytes";
  start_import(h, folder / "other.quosync");
  ASSERT_TRUE(h.run_until_status("Not a supported encrypted Quorvel snapshot"));
  h.posted.clear();
  h.run(sync_cmd("sync.import", kSyncPass));
  h.fake_dialogs.answer(std::nullopt);
  // With no messages left status_busy() is false by default, so in the check below *busy is what
  // shows that the import has ended.
  EXPECT_TRUE(h.posted.empty());
  nothing_changed("other file");
}

TEST(SyncCommands, ASetupSavedDuringAnImportSurvives) {
  SyncInstance h;
  const fs::path folder = h.dir.path() / "Shared";
  fs::create_directory(folder);
  choose_folder(h, folder);
  const fs::path file = snapshot_file(folder, {{"Theirs", {}}}, {{"New", "https://new.example/", {"Bookmarks"}}});
  start_import(h, file);
  ASSERT_TRUE(until_confirmation(h));
  // The bookmark job waits behind other database work; meanwhile the user saves a setup.
  auto gate = h.hold_db();
  h.fake_dialogs.answer_confirm(true);
  h.current.theme = app::Theme::Washi;
  handle_personal_command(h, {{"cmd", "personal.save"}, {"name", "Mine"}});
  gate->set_value();
  ASSERT_TRUE(h.run_until_status(kImported)) << h.status();
  auto data = load_personal_file(h.dir.path() / "personal.json");
  ASSERT_TRUE(data);
  // Both are there only if the import merges into the file as it is after the bookmark job. A copy
  // read before the save would write "Mine" away.
  ASSERT_EQ(data->presets.size(), 2u);
  EXPECT_EQ(data->presets[0].name, "Mine");
  // Washi was current when the setup was saved, so the import had not yet replaced the preferences
  // with the snapshot's Midnight.
  EXPECT_EQ(data->presets[0].setup.theme, app::Theme::Washi);
  EXPECT_EQ(data->presets[1].name, "Theirs");
  // The folder has to survive both the save and the import's own writing of the file.
  EXPECT_EQ(data->sync_folder, fs::canonical(folder).string());
}

}  // namespace
}  // namespace quorvel::personal
