#include "app/state_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>

#include <fstream>
#include <sstream>

#include "test_support/permissions.h"
#include "test_support/temp_dir.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

AppState parsed(std::string_view text) {
  auto doc = base::parse_ordered_json(text);
  EXPECT_TRUE(doc) << text;
  auto s = parse_app_state(*doc);
  EXPECT_TRUE(s) << text << ": " << (s ? "" : s.error().to_string());
  return s ? *s : AppState{};
}

bool unreadable(std::string_view text) {
  auto doc = base::parse_ordered_json(text);
  if (!doc) return true;
  return !parse_app_state(*doc);
}

// Whether load_state_file would take the text as unreadable: written to a file and loaded.
bool unreadable_strictly(const std::string& text) {
  test::TempDir dir;
  write_text(dir.path() / "state.json", text);
  testing::internal::CaptureStderr();
  (void)load_state_file(dir.path());
  testing::internal::GetCapturedStderr();
  return fs::exists(dir.path() / "state.json.bad");
}

// What loading a state.json with the given text leaves: set aside or not, rewritten or not, and the state.
TEST(StateFile, LoadTable) {
  struct Case {
    std::string name;
    std::optional<std::string> file;  // none: no state.json
    bool set_aside;
    bool rewritten;
    std::function<void(const AppState&)> check;
  };
  const std::string v4 = R"("settings_version": 4)";
  std::vector<Case> cases = {
      {"missing", std::nullopt, false, true, [](const AppState& s) { EXPECT_EQ(s.settings_version, 4u); }},
      {"only an opening brace", "{", true, true, [](const AppState& s) { EXPECT_EQ(s, AppState{4}); }},
      {"a JSON string", R"("text")", true, true, nullptr},
      {"a JSON number", "42", true, true, nullptr},
      {"not UTF-8", "{\"settings\": {\"streaming_channel\": \"\xFF\"}}", true, true, nullptr},
      {"empty object", "{}", false, true, [](const AppState& s) { EXPECT_EQ(s.settings_version, 4u); }},
      {"empty array", "[]", false, true, [](const AppState& s) { EXPECT_EQ(s.settings_version, 4u); }},
      {"version as 4.0", R"({"settings_version": 4.0})", true, true, nullptr},
      {"a counter beyond 32 bits", "{" + v4 + R"(, "today": {"read": 4294967296}})", true, true, nullptr},
      {"wrong type deep inside", "{" + v4 + R"(, "settings": {"theme": 3}})", true, true, nullptr},
      {"v2 with the sidebar left", R"({"settings_version": 2, "settings": {"sidebar_dock": "left"}})", false, true,
       [](const AppState& s) {
         EXPECT_EQ(s.settings.sidebar_dock, SidebarDock::Right);
         EXPECT_EQ(s.settings_version, 4u);
       }},
      {"v4 with the sidebar left", "{" + v4 + R"(, "settings": {"sidebar_dock": "left"}})", false, false,
       [](const AppState& s) { EXPECT_EQ(s.settings.sidebar_dock, SidebarDock::Left); }},
      {"v4 explaining with claude", "{" + v4 + R"(, "settings": {"explain_engine": "claude"}})", false, true,
       [](const AppState& s) { EXPECT_EQ(s.settings.explain_engine, ExplainEngine::Local); }},
      {"v4 with ormik_auto", "{" + v4 + R"(, "settings": {"ormik_auto": true, "claude_auto": true}})", false, true,
       [](const AppState& s) {
         EXPECT_FALSE(s.settings.ormik_auto);
         EXPECT_FALSE(s.settings.claude_auto);
       }},
      {"v4 with a retired account key", "{" + v4 + R"(, "accounts": {"google": {"x": 1}}})", false, true, nullptr},
      {"v4 with retired settings keys", "{" + v4 + R"(, "settings": {"serp_scan": true, "dns_check": 1}})", false,
       true, nullptr},
      {"legacy tour only", "{" + v4 + R"(, "tours": {"plonix-intro": {"version": 2, "status": "done"}}})", false,
       true,
       [](const AppState& s) {
         ASSERT_EQ(s.tours.size(), 1u);
         EXPECT_EQ(s.tours.at("quorvel-intro"), (TourProgress{2, "done"}));
       }},
      {"legacy tour beside the current one",
       "{" + v4 +
           R"(, "tours": {"tolvina-intro": {"version": 1, "status": "a"}, "quorvel-intro": {"version": 3, "status": "b"}}})",
       false, true,
       [](const AppState& s) {
         ASSERT_EQ(s.tours.size(), 1u);
         EXPECT_EQ(s.tours.at("quorvel-intro"), (TourProgress{3, "b"}));
       }},
      {"both legacy tours", "{" + v4 +
           R"(, "tours": {"plonix-intro": {"version": 1, "status": "p"}, "tolvina-intro": {"version": 2, "status": "t"}}})",
       false, true, [](const AppState& s) { EXPECT_EQ(s.tours.at("quorvel-intro").status, "t"); }},
      {"out-of-range settings are read as written",
       "{" + v4 + R"(, "settings": {"sleep_after_minutes": 7, "tab_sidebar_width": 700}})", false, false,
       [](const AppState& s) {
         EXPECT_EQ(s.settings.sleep_after_minutes, 7u);
         EXPECT_EQ(s.settings.tab_sidebar_width, 700);
       }},
      {"negative time", "{" + v4 + R"(, "learning_since_ms": -5})", false, false,
       [](const AppState& s) { EXPECT_EQ(s.learning_since_ms, -5); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    fs::path path = dir.path() / "state.json";
    if (c.file) write_text(path, *c.file);
    testing::internal::CaptureStderr();
    AppState s = load_state_file(dir.path());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::exists(dir.path() / "state.json.bad"), c.set_aside);
    if (c.set_aside) {
      EXPECT_EQ(read_text(dir.path() / "state.json.bad"), *c.file) << "the damaged file is kept as it was";
      EXPECT_EQ(err, "settings file was unreadable; using defaults and keeping it as " +
                         (dir.path() / "state.json.bad").string() + "\n");
      AppState defaults;
      defaults.settings_version = 4;
      EXPECT_EQ(s, defaults);
    } else {
      EXPECT_EQ(err, "");
    }
    std::string now = read_text(path);
    if (c.rewritten) {
      EXPECT_EQ(now, serialize_app_state(s));
      EXPECT_EQ(mode_of(path), 0600u);
      EXPECT_EQ(mode_of(dir.path()), 0700u);
    } else {
      EXPECT_EQ(now, *c.file) << "nothing to migrate: the file is left alone";
    }
    EXPECT_FALSE(fs::exists(dir.path() / "state.json.tmp"));
    EXPECT_EQ(now.find("google"), std::string::npos);
    EXPECT_EQ(now.find("serp_scan"), std::string::npos);
    if (c.check) c.check(s);
  }
}

TEST(StateFile, ReaderRules) {
  EXPECT_EQ(parsed("{}"), parsed("[]"));
  EXPECT_EQ(parsed("{}").settings_version, 0u);
  // Keys are case-sensitive; unknown keys of any value are skipped; the last of repeated keys is read.
  AppState s = parsed(R"({"Tours": 5, "settings": {"Theme": "moss", "theme": "washi", "theme": "autumn"},
                         "extra": [1, {"a": null}], "other": null, "update_checked_ms": 9})");
  EXPECT_EQ(s.settings.theme, Theme::Autumn);
  EXPECT_EQ(s.update_checked_ms, 9);
  EXPECT_TRUE(s.tours.empty());
  EXPECT_FALSE(parsed(R"({"sidebar_window": null})").sidebar_window);
  EXPECT_EQ(parsed(R"({"sidebar_window": [1, -2, 3, 4]})").sidebar_window, (WindowRect{1, -2, 3, 4}));
  EXPECT_EQ(parsed(R"({"tours": {"t": {"version": 1, "status": "s", "more": 1}}})").tours.at("t").status, "s");
  // The array form: values in writer order, missing ones defaulted.
  AppState arr = parsed(R"([3, {}, {"theme": "moss"}, {}, null, 7])");
  EXPECT_EQ(arr.settings_version, 3u);
  EXPECT_EQ(arr.settings.theme, Theme::Moss);
  EXPECT_EQ(arr.learning_since_ms, 7);

  for (std::string bad : {
           R"({"sidebar_window": {"x": 1, "y": 2}})",
           R"({"sidebar_window": [1, 2, 3]})",
           R"({"tours": {"t": {"version": 1}}})",
           R"({"tours": {"t": [1]}})",
           R"({"accounts": {"chatgpt": {"notice_ack_version": -1}}})",
           R"({"accounts": {"chatgpt": {"signed_in": null}}})",
           R"({"today": {"read": 4294967296}})",
           R"({"settings_version": 4.0})",
           R"({"settings_version": "4"})",
           R"({"learning_since_ms": 1e3})",
           R"([0, {}, {}, {}, null, 0, {}, 0, 1])",
           R"({"tours": []})",
       }) {
    EXPECT_TRUE(unreadable(bad)) << bad;
  }
}

TEST(StateFile, NewProfileMatchesGoldenFile) {
  test::TempDir dir;
  testing::internal::CaptureStderr();
  load_state_file(dir.path());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  std::string golden = read_text(fs::path(QUORVEL_FIXTURES) / "app" / "new_profile_state.json");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(read_text(dir.path() / "state.json"), golden);
}

TEST(StateFile, ReadWriteReadGivesTheSameText) {
  const std::string rich = R"({
    "settings_version": 4,
    "tours": {"zeta": {"version": 2, "status": "done"}, "alpha": {"version": 1, "status": "st\"ep\n\u0001/é"}},
    "settings": {"theme": {"sakura": null}, "custom_search_url": "https://search.example/?q={query}",
                 "canvas_layout": {"width": "wide", "panel": "left"}, "assistant_sensitive_access": false,
                 "youtube_ai_allowed_channels": ["@chan", "ucabcdefghij"], "tab_sidebar_width": 300,
                 "qwen_chat_plugin": {"schema": 1, "id": "qwen-chat", "name": "Qwen chat", "version": "1",
                                      "description": "", "streaming_privacy": false, "local_chat": true,
                                      "actions": []}},
    "accounts": {"chatgpt": {"email": "a@b.example", "signed_in": true, "notice_ack_version": 3}},
    "sidebar_window": {"x": -10, "y": 20, "width": 400, "height": 300},
    "learning_since_ms": 1700000000000,
    "today": {"day": 19700, "read": 3, "results_hidden": 1},
    "update_checked_ms": -1
  })";
  AppState first = parsed(rich);
  std::string text = serialize_app_state(first);
  AppState second = parsed(text);
  EXPECT_EQ(first, second);
  EXPECT_EQ(serialize_app_state(second), text);
  // Layout details of the writer.
  EXPECT_NE(text.find("\"alpha\": {\n      \"version\": 1,\n      \"status\": \"st\\\"ep\\n\\u0001/é\"\n    },"),
            std::string::npos)
      << text;
  EXPECT_LT(text.find("\"alpha\""), text.find("\"zeta\"")) << "tours in ascending byte order";
  EXPECT_NE(text.find("\"canvas_layout\": {\n      \"width\": \"wide\",\n      \"panel\": \"left\"\n    }"),
            std::string::npos)
      << "a canvas layout is kept as it was read";
  EXPECT_NE(text.find("\"theme\": \"sakura\""), std::string::npos);
}

TEST(StateFile, TheLastResponsiveFrameIsKeptAndADamagedOneOnlyForgotten) {
  AppState state;
  EXPECT_EQ(serialize_app_state(state).find("responsive"), std::string::npos) << "absent until a frame was shown";
  state.responsive = ResponsiveChoice{"ipad-mini", 1133, 744, false};
  std::string text = serialize_app_state(state);
  EXPECT_NE(text.find("\"responsive\": {\n    \"device\": \"ipad-mini\",\n    \"w\": 1133,\n    \"h\": 744,\n    \"touch\": false\n  }"),
            std::string::npos)
      << text;
  EXPECT_EQ(parsed(text), state);
  state.responsive = ResponsiveChoice{std::nullopt, 500, 700, true};
  EXPECT_EQ(parsed(serialize_app_state(state)), state);
  for (const char* bad : {R"({"responsive": {"device": null, "w": -1, "h": 700, "touch": true}, "update_checked_ms": 5})",
                          R"({"responsive": {"device": 3, "w": 500, "h": 700, "touch": true}, "update_checked_ms": 5})",
                          R"({"responsive": {"w": 500, "h": 700, "touch": true}, "update_checked_ms": 5})",
                          R"({"responsive": "wide", "update_checked_ms": 5})"}) {
    AppState s = parsed(bad);
    EXPECT_FALSE(s.responsive) << bad;
    EXPECT_EQ(s.update_checked_ms, 5) << "the rest of the file still counts: " << bad;
  }
}

TEST(StateFile, EachDamagedFileKeepsItsOwnCopy) {
  test::TempDir dir;
  fs::path path = dir.path() / "state.json";
  std::vector<std::string> lines;
  for (std::string damaged : {"{ first", "{ second", "{ third"}) {
    write_text(path, damaged);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_state_file(dir.path()).settings_version, kSettingsVersion);
    lines.push_back(testing::internal::GetCapturedStderr());
  }
  // Each message names the copy its file went to, and each copy holds its file's bytes.
  const std::string prefix = "settings file was unreadable; using defaults and keeping it as ";
  std::vector<std::string> copies;
  for (const auto& line : lines) {
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with("\n")) << line;
    copies.push_back(line.substr(prefix.size(), line.size() - prefix.size() - 1));
  }
  EXPECT_EQ(copies[0], (dir.path() / "state.json.bad").string());
  EXPECT_EQ(read_text(copies[0]), "{ first");
  EXPECT_EQ(read_text(copies[1]), "{ second");
  EXPECT_EQ(read_text(copies[2]), "{ third");
  EXPECT_TRUE(fs::path(copies[1]).filename().string().starts_with("state.json.bad-")) << copies[1];
  EXPECT_NE(copies[1], copies[2]);
  EXPECT_FALSE(state_file_held(dir.path()));
}

TEST(StateFile, DamagedFileThatCannotBeSetAsideIsNeverOverwritten) {
  test::TempDir dir;
  fs::path path = dir.path() / "state.json";
  write_text(path, "{ damaged");
  // A folder that cannot be written makes every rename fail.
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  AppState s;
  std::string err;
  {
    quorvel::test::PermissionsApply apply;
    ASSERT_TRUE(apply.applies()) << "could not set aside root's permission override";
    testing::internal::CaptureStderr();
    s = load_state_file(dir.path());
    err = testing::internal::GetCapturedStderr();
  }
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_NE(err.find("could not set the settings file aside: "), std::string::npos) << err;
  EXPECT_NE(err.find("could not save migrated settings: "), std::string::npos) << err;
  EXPECT_EQ(s.settings_version, 4u);
  EXPECT_TRUE(state_file_held(dir.path()));

  // The folder is writable again, yet the held file is never written over.
  s.settings.theme = Theme::Moss;
  EXPECT_FALSE(save_state_file(dir.path(), s));
  DeferredStateSave deferred;
  deferred.request([](std::chrono::milliseconds) {});
  testing::internal::CaptureStderr();
  deferred.fire(dir.path(), s);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("could not save settings: "), std::string::npos);
  EXPECT_EQ(read_text(path), "{ damaged");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(StateFile, AFileThatCannotBeOpenedIsLeftAsItIsAndSaid) {
  test::TempDir dir;
  fs::path path = dir.path() / "state.json";
  write_text(path, R"({"settings_version": 4, "settings": {"theme": "moss"}})");
  fs::permissions(path, fs::perms::none);
  AppState s;
  std::string notice, err;
  {
    quorvel::test::PermissionsApply apply;
    ASSERT_TRUE(apply.applies()) << "could not set aside root's permission override";
    testing::internal::CaptureStderr();
    s = load_state_file(dir.path(), &notice);
    err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(save_state_file(dir.path(), s)) << "never written over";
  }
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(notice, "Quorvel's settings file could not be opened (Permission denied). It was left as it is, and the "
                    "default settings are used without saving over it.");
  EXPECT_NE(err.find("settings file could not be opened: Permission denied"), std::string::npos) << err;
  EXPECT_EQ(read_text(path), R"({"settings_version": 4, "settings": {"theme": "moss"}})");
  EXPECT_FALSE(fs::exists(dir.path() / "state.json.bad"));
  EXPECT_EQ(s.settings.theme, AppState{}.settings.theme);

  // A damaged one is set aside, and said so.
  test::TempDir other;
  write_text(other.path() / "state.json", "{ damaged");
  testing::internal::CaptureStderr();
  (void)load_state_file(other.path(), &notice);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(notice, "Quorvel's settings file was damaged, so it was set aside as state.json.bad and the default "
                    "settings are used.");
}

TEST(StateFile, SaveWithoutFolderAndFailedSaveKeepsOldFile) {
  auto none = save_state_file(std::nullopt, AppState{});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no config directory");

  test::TempDir dir;
  fs::path nested = dir.path() / "profiles" / "work";
  ASSERT_TRUE(save_state_file(nested, AppState{4}));
  EXPECT_EQ(mode_of(nested), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "profiles"), 0700u) << "missing parents are private too";
  // A non-empty folder at the name makes the final rename fail: it stays as it was, and no temporary
  // file is left beside it.
  fs::remove(nested / "state.json");
  fs::create_directories(nested / "state.json" / "x");
  AppState changed{4};
  changed.settings.theme = Theme::Moss;
  EXPECT_FALSE(save_state_file(nested, changed));
  EXPECT_TRUE(fs::is_directory(nested / "state.json" / "x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(nested), fs::directory_iterator()), 1);

  // A disk that fills up while the new file is written (a file size limit, in a child): the save fails and
  // the old file stays whole.
  {
    fs::path full = dir.path() / "full";
    ASSERT_TRUE(save_state_file(full, AppState{4}));
    const std::string before = read_text(full / "state.json");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit {64, 64};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::_exit(save_state_file(full, changed) ? 0 : 7);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(read_text(full / "state.json"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(full), fs::directory_iterator()), 1);
  }

  // A profile folder we may not write (read-only, another user's): the save fails and the old file is left
  // whole, with nothing beside it. (A folder of our own is made private again, so it must belong to
  // someone else; only root can hand it over.)
  if (geteuid() == 0) {
    fs::path locked = dir.path() / "locked";
    ASSERT_TRUE(save_state_file(locked, AppState{4}));
    const std::string before = read_text(locked / "state.json");
    ASSERT_EQ(::chown(locked.c_str(), 65534, 65534), 0);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    {
      quorvel::test::PermissionsApply apply;
      ASSERT_TRUE(apply.dropped()) << "could not set aside root's permission override";
      EXPECT_FALSE(save_state_file(locked, changed));
    }
    EXPECT_EQ(read_text(locked / "state.json"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 1);
  }
}

TEST(StateFile, AFifoAtTheNameIsSetAsideWithoutHanging) {
  test::TempDir dir;
  fs::path path = dir.path() / "state.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto done = std::make_shared<std::promise<AppState>>();
  // Detached: a hang stays in its thread, and the test fails on the deadline.
  std::thread([done, folder = dir.path()] { done->set_value(load_state_file(folder)); }).detach();
  auto loaded = done->get_future();
  ASSERT_EQ(loaded.wait_for(std::chrono::seconds(1)), std::future_status::ready) << "loading hangs on a FIFO";
  EXPECT_EQ(loaded.get().settings_version, kSettingsVersion);
  struct stat st {};
  ASSERT_EQ(::lstat((dir.path() / "state.json.bad").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
}

TEST(StateFile, NestingIsBoundedAtItsEdge) {
  auto nested = [](std::size_t levels) {
    // The document itself is one level; the unknown member holds the rest.
    std::string text = R"({"settings_version": 4, "unknown": )";
    text += std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    return text;
  };
  EXPECT_FALSE(unreadable_strictly(nested(kMaxStateFileDepth)));
  EXPECT_TRUE(unreadable_strictly(nested(kMaxStateFileDepth + 1)));
  test::TempDir dir;
  write_text(dir.path() / "state.json", nested(1'000'000));
  testing::internal::CaptureStderr();
  AppState s = load_state_file(dir.path());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("settings file was unreadable"), std::string::npos) << err;
  EXPECT_EQ(s.settings_version, kSettingsVersion);
  EXPECT_TRUE(fs::exists(dir.path() / "state.json.bad"));
}

TEST(StateFile, TenChangesGiveOneDeferredSave) {
  test::TempDir dir;
  DeferredStateSave deferred;
  int armed = 0;
  std::chrono::milliseconds delay{};
  AppState s{4};
  for (int i = 0; i < 10; ++i) {
    s.today.read = static_cast<uint32_t>(i);
    deferred.request([&](std::chrono::milliseconds d) {
      ++armed;
      delay = d;
    });
  }
  EXPECT_EQ(armed, 1);
  EXPECT_EQ(delay, std::chrono::milliseconds(500));
  EXPECT_TRUE(deferred.pending());
  deferred.fire(dir.path(), s);
  EXPECT_FALSE(deferred.pending());
  EXPECT_EQ(parsed(read_text(dir.path() / "state.json")).today.read, 9u) << "the newest state is written";
  fs::remove(dir.path() / "state.json");
  deferred.fire(dir.path(), s);
  EXPECT_FALSE(fs::exists(dir.path() / "state.json")) << "a timer without a pending mark writes nothing";
  deferred.request([&](std::chrono::milliseconds) { ++armed; });
  EXPECT_EQ(armed, 2) << "the next change arms a new save";
}

TEST(StateFile, CurrentProfileFolderByDefault) {
  test::TempDir dir;
  fs::path profile = dir.path() / "custom-profile";
  setenv("QUORVEL_PROFILE_DIR", profile.c_str(), 1);
  AppState s = load_state_file();
  EXPECT_EQ(s.settings_version, 4u);
  EXPECT_TRUE(fs::exists(profile / "state.json"));
  s.settings.theme = Theme::Midnight;
  ASSERT_TRUE(save_state_file(s));
  EXPECT_EQ(load_state_file().settings.theme, Theme::Midnight);
  unsetenv("QUORVEL_PROFILE_DIR");
}

}  // namespace
}  // namespace quorvel::app
