// The "privacy." commands on a headless context over a real profile database: the export through the save
// dialog (the document's keys and form, a separate instance's own data, the failures that leave the chosen
// file alone) and the erase (what the database keeps, the state derived from it, the continuity hand-offs
// with a keyring that fails every call).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/connection_log.h"
#include "app/folders.h"
#include "app/secrets.h"
#include "app/settings/fake_keychain.h"
#include "base/channel.h"
#include "base/time.h"
#include "handoff/support/fake_host.h"
#include "shell/core/chrome_queue.h"
#include "shell/core/context.h"
#include "shell/core/routing.h"
#include "shell/library/shell_knowledge_host.h"
#include "shell/personal/privacy_commands.h"
#include "store/open.h"
#include "test_support/fake_file_dialogs.h"
#include "test_support/permissions.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::json;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void run_sql(const fs::path& db, const std::string& sql) {
  auto conn = store::open_and_migrate(db);
  ASSERT_TRUE(conn) << conn.error().to_string();
  ASSERT_TRUE(conn->exec(sql)) << sql;
}

std::vector<std::string> column(const fs::path& db, const std::string& sql) {
  std::vector<std::string> out;
  auto conn = store::Connection::open(db.string(), SQLITE_OPEN_READONLY);
  EXPECT_TRUE(conn);
  if (!conn) return out;
  auto stmt = conn->prepare(sql);
  EXPECT_TRUE(stmt) << sql;
  while (stmt && stmt->step().value_or(false)) out.push_back(stmt->column_text(0));
  return out;
}

struct PrivacyTest : ::testing::Test {
  test::TempDir dir;
  BrowserContext ctx;
  base::Receiver<BrowserEvent> rx;
  test::FakeFileDialogs dialogs;
  handoff::test::FakeHost continuity_host;
  handoff::Continuity continuity{continuity_host};
  // Every call fails, as with a locked or missing Secret Service.
  std::shared_ptr<test::FakeKeychain> keychain = [] {
    auto k = std::make_shared<test::FakeKeychain>();
    k->fail_from(0);
    return k;
  }();
  std::shared_ptr<platform::KeychainAccess> keychain_before = app::process_keychain();
  std::vector<json> seen;

  PrivacyTest() {
    setenv("QUORVEL_PROFILE_DIR", dir.path().c_str(), 1);
    auto [tx, r] = base::make_channel<BrowserEvent>();
    rx = std::move(r);
    ctx.inst->event_proxy = EventProxy(std::move(tx), std::make_shared<LoopWaker>(), 0);
    app::set_process_keychain(keychain);
  }
  ~PrivacyTest() override {
    for (auto& [id, entry] : ctx.instances)
      if (entry.state && entry.state->db) store::shutdown_profile_store(*entry.state->db);
    if (ctx.inst->db) store::shutdown_profile_store(*ctx.inst->db);
    app::set_process_keychain(keychain_before);
    unsetenv("QUORVEL_PROFILE_DIR");
  }

  // Opens the current instance's database (after `sql` was written into it).
  void open_db(const std::string& sql = "") {
    auto folder = app::current_profile_dir();
    ASSERT_TRUE(folder);
    fs::create_directories(*folder);
    if (!sql.empty()) run_sql(*folder / "profile.sqlite", sql);
    auto opened = store::open_profile_store(*folder, std::make_shared<ProxyPoster>(ctx.inst->event_proxy.for_instance(ctx.current_instance)));
    ASSERT_TRUE(opened) << opened.error().to_string();
    ctx.inst->db = std::move(opened->store);
  }
  void command(std::string_view cmd) {
    json c = json::parse(cmd);
    handle_privacy_command(ctx, c, PrivacyDeps{&dialogs, [this] { return &continuity; }});
  }
  // Takes what the chrome was sent into `seen`.
  void take() {
    auto lists = ctx.chrome_queue.borrow();
    for (auto& text : lists->main) seen.push_back(json::parse(text));
    lists->main.clear();
    lists->sidebar.clear();
  }
  std::optional<json> toast() {
    take();
    for (auto& m : seen)
      if (m["type"] == "toast") return m;
    return std::nullopt;
  }
  // Runs what the database thread and the workers post until a toast was sent; gives it.
  json pump_until_toast() {
    while (!toast()) {
      auto e = rx.recv_for(60s);
      if (!e) {
        ADD_FAILURE() << "nothing more arrived";
        return nullptr;
      }
      route_user_event(ctx, std::move(*e));
    }
    return *toast();
  }
  // Runs what was posted until a message of `type` was sent; gives the last one.
  json pump_until_sent(std::string_view type) {
    while (!sent(type)) {
      auto e = rx.recv_for(60s);
      if (!e) {
        ADD_FAILURE() << "no " << type << " message arrived";
        return nullptr;
      }
      route_user_event(ctx, std::move(*e));
    }
    json last;
    for (auto& m : seen)
      if (m["type"] == type) last = m;
    return last;
  }
  bool sent(std::string_view type) {
    take();
    return std::any_of(seen.begin(), seen.end(), [&](const json& m) { return m["type"] == type; });
  }
};

TEST_F(PrivacyTest, ExportWritesTheWholeDocumentInKeyOrder) {
  open_db("INSERT INTO urls (id, url, host, title) VALUES (1, 'https://a.test/', 'a.test', 'Tides \u00e9t\u00e9');");
  std::ofstream(dir.path() / "session.json") << R"({"tabs":[{"url":"https://a.test/"}],"active":0})";
  ctx.inst->app_state.accounts.chatgpt.email = "sea@a.test";
  ctx.inst->app_state.accounts.chatgpt.notice_ack_version = 2;
  const fs::path target = dir.path() / "out" / "quorvel-data.json";
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "an earlier export";

  command(R"({"cmd":"privacy.export"})");
  ASSERT_EQ(dialogs.open_count(), 1u);
  EXPECT_EQ(dialogs.front().kind, test::FakeFileDialogs::Kind::Save);
  EXPECT_EQ(dialogs.front().title, "Export Quorvel data");
  EXPECT_EQ(dialogs.front().proposed_name, "quorvel-data.json");
  EXPECT_EQ(dialogs.front().type.name, "JSON");
  EXPECT_EQ(dialogs.front().type.extensions, std::vector<std::string>{"json"});
  const int64_t before = base::now_ms();
  dialogs.answer(target);
  EXPECT_EQ(pump_until_toast(), (json{{"type", "toast"}, {"text", "Exported to " + target.string()}, {"level", "info"}}));

  const std::string text = read(target);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '}') << "no line feed after the closing brace";
  std::size_t at = 0;
  for (const char* key : {"accounts", "exported_ms", "quorvel_export", "session", "settings", "tables"}) {
    std::size_t next = text.find(std::string("\n  \"") + key + "\": ");
    ASSERT_NE(next, std::string::npos) << key;
    EXPECT_GT(next, at) << key << " is out of order";
    at = next;
  }
  EXPECT_NE(text.find("\"title\": \"Tides \u00e9t\u00e9\""), std::string::npos) << "characters outside ASCII as themselves";
  json doc = json::parse(text);
  EXPECT_EQ(doc.size(), 6u);
  EXPECT_EQ(doc["quorvel_export"], 1);
  EXPECT_GE(doc["exported_ms"].get<int64_t>(), before);
  EXPECT_EQ(doc["session"], json::parse(R"({"tabs":[{"url":"https://a.test/"}],"active":0})"));
  EXPECT_EQ(doc["accounts"], (json{{"chatgpt", {{"client_id", nullptr}, {"email", "sea@a.test"}, {"host_id", nullptr},
                                                {"name", nullptr}, {"not_eligible", false}, {"notice_ack_version", 2},
                                                {"plan_scope", false}, {"signed_in", false}}}}));
  EXPECT_EQ(doc["settings"], json::parse(app::serialize_settings(ctx.inst->app_state.settings).dump()));
  // Inside objects too the keys come in byte order, although the settings are a record written field by field.
  const std::size_t from = text.find("\n  \"settings\": {"), to = text.find("\n  }", from);
  std::vector<std::string> in_file;
  std::istringstream lines(text.substr(from, to - from));
  for (std::string l; std::getline(lines, l);)
    if (l.starts_with("    \"")) in_file.push_back(l.substr(5, l.find('"', 5) - 5));
  EXPECT_EQ(in_file.size(), doc["settings"].size());
  EXPECT_TRUE(std::is_sorted(in_file.begin(), in_file.end()));
  EXPECT_EQ(doc["tables"].size(), 11u);
  EXPECT_EQ(doc["tables"]["urls"][0]["url"], "https://a.test/");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1) << "no temporary left";
}

TEST_F(PrivacyTest, ExportFailuresLeaveTheChosenFileAlone) {
  // Cancelled: nothing is written or said.
  command(R"({"cmd":"privacy.export"})");
  dialogs.answer(std::nullopt);
  take();
  EXPECT_TRUE(seen.empty());

  // Without a database: the notice, and the file that was there stays.
  const fs::path kept = dir.path() / "kept.json";
  std::ofstream(kept) << "old";
  command(R"({"cmd":"privacy.export"})");
  dialogs.answer(kept);
  EXPECT_EQ(toast(), (json{{"type", "toast"}, {"text", "Couldn't export: Quorvel couldn't open its data file."}, {"level", "error"}}));
  EXPECT_EQ(read(kept), "old");

  // A folder the file cannot be replaced in: the earlier export stays whole. No session.json is no failure.
  open_db();
  seen.clear();
  const fs::path locked = dir.path() / "locked";
  fs::create_directory(locked);
  std::ofstream(locked / "quorvel-data.json") << "the earlier export";
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  json notice;
  std::string err;
  {
    test::PermissionsApply apply;
    ASSERT_TRUE(apply.applies()) << "could not set aside root's permission override";
    command(R"({"cmd":"privacy.export"})");
    dialogs.answer(locked / "quorvel-data.json");
    testing::internal::CaptureStderr();
    notice = pump_until_toast();
    err = testing::internal::GetCapturedStderr();
  }
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_EQ(notice, (json{{"type", "toast"}, {"text", "Couldn't write the export file."}, {"level", "error"}}));
  EXPECT_TRUE(err.starts_with("export failed: ")) << err;
  EXPECT_EQ(read(locked / "quorvel-data.json"), "the earlier export");

  // The same export into a writable folder succeeds with "session": null.
  seen.clear();
  command(R"({"cmd":"privacy.export"})");
  dialogs.answer(locked / "quorvel-data.json");
  EXPECT_EQ(pump_until_toast()["level"], "info");
  EXPECT_TRUE(json::parse(read(locked / "quorvel-data.json"))["session"].is_null());

  // Not a command of this namespace.
  testing::internal::CaptureStderr();
  command(R"({"cmd":"privacy.nothing"})");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ignored UI command privacy.nothing: not available\n");
}

TEST_F(PrivacyTest, ASeparateInstanceExportsItsOwnData) {
  open_db("INSERT INTO urls (id, url, host) VALUES (1, 'https://personal.test/', 'personal.test');");
  std::ofstream(dir.path() / "session.json") << R"({"who":"personal"})";
  add_parked_instance(ctx, 4, "Work").state->event_proxy = ctx.inst->event_proxy.for_instance(4);
  app::set_instance_profile(4, 4);
  ctx.visible_instance = 4;
  const fs::path target = dir.path() / "work.json";
  run_in_instance(ctx, 4, [&] {
    open_db("INSERT INTO urls (id, url, host) VALUES (1, 'https://work.test/', 'work.test');");
    std::ofstream(dir.path() / "instances" / "4" / "session.json") << R"({"who":"work"})";
    ctx.inst->app_state.accounts.chatgpt.name = "Work account";
    command(R"({"cmd":"privacy.export"})");
  });
  // The dialog answers into the instance that asked, as the browser's dialogs do.
  run_in_instance(ctx, 4, [&] { dialogs.answer(target); });
  EXPECT_EQ(pump_until_toast()["level"], "info");
  json doc = json::parse(read(target));
  EXPECT_EQ(doc["session"], (json{{"who", "work"}}));
  EXPECT_EQ(doc["accounts"]["chatgpt"]["name"], "Work account");
  ASSERT_EQ(doc["tables"]["urls"].size(), 1u);
  EXPECT_EQ(doc["tables"]["urls"][0]["url"], "https://work.test/");
}

constexpr std::string_view kFilledDatabase =
    "INSERT INTO urls (id, url, host, title) VALUES (1, 'https://a.test/', 'a.test', 'A'), (2, 'https://b.test/', 'b.test', 'B');"
    "INSERT INTO visits (url_id, visited_ms, transition) VALUES (1, 10, 'link'), (2, 11, 'typed');"
    "INSERT INTO page_content VALUES (1, 'the whole page text', 12);"
    "INSERT INTO bookmarks (guid, parent_guid, kind, title, url, position, added_ms, modified_ms) VALUES"
    "  ('trip', 'other', 'folder', 'Trips', NULL, 0, 1, 1), ('tide', 'trip', 'url', 'Tides', 'https://a.test/', 0, 1, 1),"
    "  ('fav', 'favorites', 'url', 'B', 'https://b.test/', 0, 1, 1);"
    "INSERT INTO downloads (url, file_name, path, state, started_ms) VALUES"
    "  ('https://a.test/1', 'running.bin', '/tmp/running.bin', 'in_progress', 1), ('https://a.test/2', 'done.bin', '/tmp/done.bin', 'completed', 2),"
    "  ('https://a.test/3', 'failed.bin', NULL, 'failed', 3), ('https://a.test/4', 'stopped.bin', NULL, 'cancelled', 4);"
    "INSERT INTO site_zoom VALUES ('a.test', 1.5);"
    "INSERT INTO verdict_corrections (host, head, label, created_ms) VALUES ('a.test', 'slop', 1, 4);"
    "INSERT INTO site_rules VALUES ('b.test', 'no_score', 5);"
    "INSERT INTO favicons VALUES ('a.test', 'data:,', 8);"
    "INSERT INTO knowledge_pages (id, url, title, excerpt, note, project, saved_ms) VALUES"
    "  ('ka', 'https://a.test/', 'A', '', '', '', 6), ('kb', 'https://b.test/', 'B', '', '', '', 6);"
    "INSERT INTO knowledge_edges VALUES ('ka', 'kb', 'linked');"
    "INSERT INTO evidence_board VALUES ('e', '{\"x\":1}', 7);";

// The row count of every table the erase touches.
std::map<std::string, std::size_t> counts(const fs::path& db) {
  std::map<std::string, std::size_t> out;
  for (const char* t : {"visits", "urls", "page_content", "site_zoom", "verdict_corrections", "site_rules", "downloads",
                        "bookmarks", "favicons", "knowledge_edges", "knowledge_pages", "evidence_board"})
    out[t] = std::stoul(column(db, std::string("SELECT count(*) FROM ") + t).at(0));
  return out;
}

TEST_F(PrivacyTest, EraseEmptiesTheDatabaseAndWhatWasDerivedFromIt) {
  open_db(std::string(kFilledDatabase));
  knowledge_of(ctx);
  ctx.inst->app_state.today = app::DayCounts{20'000, 3, 2, 1, 4};
  ctx.inst->site_rule_hosts.no_score.insert("b.test");
  ctx.inst->revealed_serp_hosts.insert("c.test");
  ctx.inst->verdict_memory.host_verdicts["a.test"] = {};
  ctx.inst->engine_caches.claude[7] = {};
  ctx.inst->local_cache.remember(9, {});
  app::connection_log().record(app::Purpose::Update, "updates.test", true, 1);
  const uint64_t generation = handoff::continuity_generation().load();

  command(R"({"cmd":"privacy.erase"})");
  take();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], (json{{"type", "knowledge.assistant.reset"}, {"reason", "Browsing data erased. Local assistant access revoked."},
                           {"retain_selection", false}}))
      << "the assistant is reset first";
  // Without a website data store (no web engine here) the erase says it could not ask for that part.
  EXPECT_EQ(pump_until_toast(),
            (json{{"type", "toast"}, {"text", "Cleared Quorvel's saved data, but couldn't request all web engine data clearing. Try again."},
                  {"level", "error"}}));

  const fs::path db = dir.path() / "profile.sqlite";
  std::map<std::string, std::size_t> left = counts(db);
  EXPECT_EQ(left, (std::map<std::string, std::size_t>{{"visits", 0}, {"urls", 0}, {"page_content", 0}, {"site_zoom", 0},
                                                     {"verdict_corrections", 0}, {"site_rules", 0}, {"downloads", 1},
                                                     {"bookmarks", 2}, {"favicons", 0}, {"knowledge_edges", 0},
                                                     {"knowledge_pages", 0}, {"evidence_board", 0}}));
  EXPECT_EQ(column(db, "SELECT guid FROM bookmarks ORDER BY guid"), (std::vector<std::string>{"favorites", "other"}));
  EXPECT_EQ(column(db, "SELECT file_name FROM downloads"), std::vector<std::string>{"running.bin"});

  EXPECT_TRUE(sent("knowledge.reset"));
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const json& m) { return m == json{{"type", "board.changed"}, {"items", json::array()}}; }));
  // The library shows what is left: the download in progress and two empty root folders.
  EXPECT_EQ(pump_until_sent("downloads")["items"].size(), 1u);
  json tree = pump_until_sent("bookmarks")["tree"];
  ASSERT_TRUE(tree.is_object()) << tree.dump();
  EXPECT_EQ(tree["children"].size(), 2u);
  for (const json& root : tree["children"]) EXPECT_FALSE(root.contains("children")) << root.dump();
  EXPECT_EQ(ctx.inst->app_state.today, app::DayCounts{});
  EXPECT_TRUE(ctx.inst->state_save.pending()) << "state.json is saved soon after";
  EXPECT_TRUE(app::connection_log().rows_newest_first().empty());
  EXPECT_TRUE(ctx.inst->site_rule_hosts.no_score.empty());
  EXPECT_TRUE(ctx.inst->revealed_serp_hosts.empty());
  EXPECT_TRUE(ctx.inst->verdict_memory.host_verdicts.empty());
  EXPECT_TRUE(ctx.inst->engine_caches.claude.empty());
  EXPECT_EQ(ctx.inst->local_cache.size(), 0u);
  // A profile that never used continuity: its failing keyring is never asked and nothing is written.
  EXPECT_EQ(keychain->operations(), 0u);
  EXPECT_FALSE(fs::exists(continuity_host.dir.path() / "continuity.json"));
  EXPECT_EQ(handoff::continuity_generation().load(), generation + 1) << "continuity work in flight is dropped";
}

TEST_F(PrivacyTest, WithContinuationPagesAndALockedKeyringTheEraseStopsBeforeTheRest) {
  open_db(std::string(kFilledDatabase));
  std::ofstream(continuity_host.dir.path() / "continuity.json") << "{}";
  ctx.inst->app_state.today = app::DayCounts{20'000, 3, 2, 1, 4};
  app::connection_log().record(app::Purpose::Update, "updates.test", true, 1);
  command(R"({"cmd":"privacy.erase"})");
  testing::internal::CaptureStderr();
  EXPECT_EQ(pump_until_toast(),
            (json{{"type", "toast"}, {"text", "Couldn't erase saved continuation pages. Unlock the system credential store and try again."},
                  {"level", "error"}}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_GT(keychain->operations(), 0u);
  EXPECT_EQ(counts(dir.path() / "profile.sqlite")["urls"], 0u) << "the database part is done";
  EXPECT_EQ(ctx.inst->app_state.today, (app::DayCounts{20'000, 3, 2, 1, 4}));
  EXPECT_FALSE(app::connection_log().rows_newest_first().empty());
  EXPECT_EQ(read(continuity_host.dir.path() / "continuity.json"), "{}");
  app::connection_log().clear();
}

TEST_F(PrivacyTest, EraseFailuresStopAtTheirStep) {
  // No database: the assistant is reset all the same.
  knowledge_of(ctx);
  command(R"({"cmd":"privacy.erase"})");
  EXPECT_EQ(toast(), (json{{"type", "toast"}, {"text", "Couldn't erase: Quorvel couldn't open its data file."}, {"level", "error"}}));
  EXPECT_EQ(seen[0]["type"], "knowledge.assistant.reset");

  // The database step failed: nothing else changes.
  seen.clear();
  ctx.inst->app_state.today = app::DayCounts{1, 1, 1, 1, 1};
  const uint64_t generation = handoff::continuity_generation().load();
  testing::internal::CaptureStderr();
  finish_privacy_erase(ctx, base::fail(base::Error("could not erase", {"database is locked"})), &continuity);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "privacy erase failed: could not erase: database is locked\n");
  EXPECT_EQ(toast(), (json{{"type", "toast"}, {"text", "Couldn't finish erasing saved data. Try again."}, {"level", "error"}}));
  EXPECT_EQ(ctx.inst->app_state.today, (app::DayCounts{1, 1, 1, 1, 1}));
  EXPECT_EQ(handoff::continuity_generation().load(), generation);
}

}  // namespace
}  // namespace quorvel::shell
