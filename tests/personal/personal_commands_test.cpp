/*
 * Drives the personal command handler through a test host and checks its replies, its files and
 * its effect on the settings. Commands go in as JSON through Host::run, the handler reads and
 * writes personal.json in a temporary folder, and its messages gather in the host, where error()
 * and names() inspect them. Export, import and the folder chooser stop at a fake dialog, so those
 * tests run a command first and answer the dialog later, sometimes with other commands in between.
 * Comparing the bytes of the file before and after a command shows that a refusal left the disk
 * alone.
 */
#include "personal/personal_commands.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "test_support/fake_file_dialogs.h"
#include "test_support/temp_dir.h"

namespace quorvel::personal {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Records what the handler sends so that a test can read it after the call. The agent flag,
// settings and tabs are public fields that a test sets directly, and settings() hands out a
// reference, so an applied setup shows up in current.
class Host : public PersonalHost {
 public:
  explicit Host(fs::path folder) : folder_(std::move(folder)) {}
  bool agent_session_active() override { return agent; }
  base::Result<fs::path> personal_path() override { return folder_ / "personal.json"; }
  void post_to_chrome(base::json message) override { posted.push_back(std::move(message)); }
  app::Settings& settings() override { return current; }
  void settings_changed(const app::Settings& before) override { changes.push_back(before); }
  std::vector<StripTab> strip_tabs() override { return tabs; }
  void open_workspace_page(const std::string& address) override { opened.push_back(address); }
  platform::FileDialogs& dialogs() override { return fake_dialogs; }

  // Clears only posted, so error() and names() judge this command alone, while changes and opened
  // keep growing over the whole test. A dialog answered after run() adds its messages to posted
  // without another clear.
  void run(const base::json& command) {
    posted.clear();
    handle_personal_command(*this, command);
  }
  // The only message the last command posted, or "" when it posted nothing.
  std::string error() const {
    // Exactly one message is required: an error that follows another message since the last clear
    // reads as no error.
    if (posted.size() != 1 || posted[0]["type"] != "personal.error") return "";
    return posted[0]["message"];
  }
  // Looks at the last message, where error() wants a single one. The marker "(no list)" keeps a
  // missing list from passing for an empty one.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (posted.empty() || posted.back()["type"] != "personal") return {"(no list)"};
    for (const auto& p : posted.back()["presets"]) out.push_back(p["name"]);
    return out;
  }
  fs::path file() const { return folder_ / "personal.json"; }

  bool agent = false;
  app::Settings current;
  std::vector<app::Settings> changes;
  std::vector<StripTab> tabs;
  std::vector<std::string> opened;
  std::vector<base::json> posted;
  test::FakeFileDialogs fake_dialogs;

 private:
  fs::path folder_;
};

// With no member the command holds cmd alone. A named member with an empty value is still sent as
// an empty string, which the blank workspace name check below needs.
base::json cmd(std::string_view name, std::string_view member = {}, std::string_view value = {}) {
  base::json c = {{"cmd", std::string(name)}};
  if (!member.empty()) c[std::string(member)] = std::string(value);
  return c;
}

TEST(PersonalCommands, SaveReplacesByAsciiCaseInPlace) {
  test::TempDir dir;
  Host host(dir.path());
  host.run(cmd("personal.list"));
  ASSERT_EQ(host.posted.size(), 1u);
  EXPECT_EQ(base::dump_compact(host.posted[0]), R"({"presets":[],"sync_folder":null,"type":"personal","workspaces":[]})");
  EXPECT_FALSE(fs::exists(host.file()));  // nothing is created until a change

  // The blanks around the name are trimmed before it is stored, so the list shows "Work".
  host.run(cmd("personal.save", "name", "  Work  "));
  host.run(cmd("personal.save", "name", "Home"));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"Work", "Home"}));
  host.current.theme = app::Theme::Sakura;
  // Matches "Work" by ASCII case, so the entry at position 0 takes the new spelling and the
  // current settings, and "Home" stays second.
  host.run(cmd("personal.save", "name", "WORK"));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"WORK", "Home"}));
  EXPECT_EQ(host.posted.back()["presets"][0]["setup"]["theme"], "sakura");
  // A non-ASCII case difference is no match and then clashes with the full lower-casing.
  host.run(cmd("personal.save", "name", "\xC3\x89t\xC3\xA9"));
  host.run(cmd("personal.save", "name", "\xC3\xA9t\xC3\xA9"));
  EXPECT_EQ(host.error(), kBadSetupNames);
  // Trimming leaves an empty name. That gets the text for one bad name, not the text for a list
  // whose names clash.
  host.run(cmd("personal.save", "name", "   "));
  EXPECT_EQ(host.error(), kBadSetupName);
  // A name of the wrong type is answered like a blank one, not with a JSON type error.
  host.run({{"cmd", "personal.save"}, {"name", 5}});
  EXPECT_EQ(host.error(), kBadSetupName);
}

TEST(PersonalCommands, ThirtyThreeSetupsAreRefusedButReplacingStillWorks) {
  test::TempDir dir;
  Host host(dir.path());
  // Fills the list to its limit of 32 with s0 to s31, so s32 would be the 33rd entry.
  for (int i = 0; i < 32; ++i) host.run(cmd("personal.save", "name", "s" + std::to_string(i)));
  const std::string before = slurp(host.file());
  host.run(cmd("personal.save", "name", "s32"));
  EXPECT_EQ(host.error(), kTooManySetups);
  EXPECT_EQ(slurp(host.file()), before);
  // Replaces s5 because only the case differs. The count stays at 32, so the limit does not stop
  // it.
  host.run(cmd("personal.save", "name", "S5"));
  EXPECT_EQ(host.names().size(), 32u);
}

TEST(PersonalCommands, ApplyChangesSettingsAndNeverWrites) {
  test::TempDir dir;
  Host host(dir.path());
  host.current.theme = app::Theme::Moss;
  host.current.quiet_reddit = true;
  host.run(cmd("personal.save", "name", "Mossy"));
  const std::string before = slurp(host.file());
  // Goes back to default settings, then turns on one switch that a setup does not hold, to show
  // that applying leaves it as it is.
  host.current = app::Settings{};
  host.current.youtube_ai_labels = true;
  // Applying wants the exact spelling, although saving matches by ASCII case. Only the blanks
  // around a name are forgiven, as " Mossy " shows next.
  host.run(cmd("personal.apply", "name", "mossy"));
  EXPECT_EQ(host.error(), kSetupNotFound);
  EXPECT_TRUE(host.changes.empty());
  host.run(cmd("personal.apply", "name", " Mossy "));
  // A successful apply posts no personal message; the host learns of it through settings_changed,
  // which receives the earlier settings.
  EXPECT_TRUE(host.posted.empty());
  ASSERT_EQ(host.changes.size(), 1u);
  EXPECT_EQ(host.changes[0].theme, app::Theme::System);  // the settings before the change
  EXPECT_EQ(host.current.theme, app::Theme::Moss);
  EXPECT_TRUE(host.current.quiet_reddit);
  EXPECT_TRUE(host.current.youtube_ai_labels);  // not part of a setup
  EXPECT_EQ(slurp(host.file()), before);
}

TEST(PersonalCommands, RemoveExactNamesAndUnknownActions) {
  test::TempDir dir;
  Host host(dir.path());
  host.run(cmd("personal.save", "name", "A"));
  host.run(cmd("personal.save", "name", "B"));
  // Removing is exact too. A name that is not there is no error: the unchanged list is posted
  // again.
  host.run(cmd("personal.remove", "name", "a"));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"A", "B"}));
  host.run(cmd("personal.remove", "name", "A"));
  EXPECT_EQ(host.names(), (std::vector<std::string>{"B"}));
  // Action names are case-sensitive, and the bare prefix "personal.workspace" is no action of its
  // own.
  for (std::string_view bad : {"personal.workspace", "personal.LIST", "personal.nope", ""}) {
    host.run(cmd(bad));
    EXPECT_EQ(host.error(), kUnknownSetupAction) << bad;
  }
}

TEST(PersonalCommands, AgentSessionAndUnreadableFileStopEveryCommand) {
  test::TempDir dir;
  Host host(dir.path());
  host.agent = true;
  host.run(cmd("personal.list"));
  EXPECT_EQ(host.error(), kAgentModeRefusal);
  host.agent = false;

  // An extra member in a setup: every command shows the reader's text and the file stays as it was.
  const std::string broken = R"({"presets":[{"name":"a","setup":{},"x":1}]})";
  write(host.file(), broken);
  for (std::string_view c : {"personal.list", "personal.save", "personal.remove", "personal.workspace.save"}) {
    host.run(cmd(c, "name", "n"));
    EXPECT_EQ(host.error(), "missing field `theme` at line 1 column 34") << c;
  }
  EXPECT_EQ(slurp(host.file()), broken);
}

TEST(PersonalCommands, ExportThenImport) {
  test::TempDir dir;
  Host host(dir.path());
  host.current.search_engine = app::SearchEngine::Google;
  host.run(cmd("personal.save", "name", "Shared"));
  // The name is looked up before a dialog opens, so an unknown setup leaves the open count at 0.
  host.run(cmd("personal.export", "name", "Nope"));
  EXPECT_EQ(host.error(), kSetupNotFound);
  EXPECT_EQ(host.fake_dialogs.open_count(), 0u);

  const fs::path chosen = dir.path() / "out.json";
  write(chosen, "old content");
  host.run(cmd("personal.export", "name", "Shared"));
  ASSERT_EQ(host.fake_dialogs.open_count(), 1u);
  EXPECT_EQ(host.fake_dialogs.front().type.name, "Quorvel setup");
  EXPECT_EQ(host.fake_dialogs.front().proposed_name, "quorvel-setup.json");
  host.fake_dialogs.answer(std::nullopt);  // cancelled: nothing happens
  EXPECT_TRUE(host.posted.empty());
  EXPECT_EQ(slurp(chosen), "old content");

  // A failed write keeps the file it would have replaced.
  const fs::path locked = dir.path() / "locked";
  // Mode 0500 lets files in the folder be opened but none be created. Writing over setup.json in
  // place could still succeed, so the expected error shows that the export needs to create a new
  // file beside it.
  fs::create_directory(locked);
  write(locked / "setup.json", "keep");
  ::chmod(locked.c_str(), 0500);
  host.run(cmd("personal.export", "name", "Shared"));
  host.fake_dialogs.answer(locked / "setup.json");
  ::chmod(locked.c_str(), 0700);
  // Root is not bound by the folder's mode, so the write would succeed there and the two checks
  // would not hold.
  if (geteuid() != 0) {
    EXPECT_NE(host.error(), "");
    EXPECT_EQ(slurp(locked / "setup.json"), "keep");
  }

  host.run(cmd("personal.export", "name", "Shared"));
  host.fake_dialogs.answer(chosen);
  const std::string file = slurp(chosen);
  // An exported file is indented by two spaces and has no newline at its end, unlike the compact
  // personal.json.
  EXPECT_TRUE(file.starts_with("{\n  \"name\": \"Shared\",\n  \"setup\": {\n    \"quiet_youtube\": false,"));
  EXPECT_TRUE(file.ends_with("\"read_auto\": true\n  }\n}"));
  EXPECT_NE(file.find("\"search_engine\": \"google\""), std::string::npos);

  // The file carries the name of a setup that still exists. Importing refuses it, where saving
  // under the same name would replace the entry.
  host.run(cmd("personal.import"));
  host.fake_dialogs.answer(chosen);
  EXPECT_EQ(host.error(), kSetupNameTaken);
  std::string renamed = file;
  // The name comes first in the file, so the first "Shared" found is the one to change. "SHARED 2"
  // differs by more than case and is added at the end.
  renamed.replace(renamed.find("Shared"), 6, "SHARED 2");
  write(chosen, renamed);
  host.run(cmd("personal.import"));
  host.fake_dialogs.answer(chosen);
  EXPECT_EQ(host.names(), (std::vector<std::string>{"Shared", "SHARED 2"}));
  EXPECT_EQ(host.current.search_engine, app::SearchEngine::Google);  // importing never applies
}

TEST(PersonalCommands, ImportBoundsAndFaults) {
  test::TempDir dir;
  Host host(dir.path());
  const fs::path file = dir.path() / "setup.json";
  // Runs one whole import of the given bytes: write the file, open the dialog, pick the file. The
  // result is "" when the import worked, because the reply is then a list and not an error.
  auto import = [&](std::string_view bytes) {
    write(file, bytes);
    host.run(cmd("personal.import"));
    host.fake_dialogs.answer(file);
    return host.error();
  };
  const std::string body = setup_file_text({"Edge", {}});
  // Blanks after the JSON are allowed, so padding brings the file to exactly the largest size
  // without changing its meaning.
  EXPECT_EQ(import(body + std::string(kMaxSetupFileBytes - body.size(), ' ')), "");
  EXPECT_EQ(host.names(), (std::vector<std::string>{"Edge"}));
  // "Edge" is already saved by now, yet the size is what gets reported, so the size check comes
  // before the name check.
  EXPECT_EQ(import(body + std::string(kMaxSetupFileBytes + 1 - body.size(), ' ')), kSetupFileTooLarge);
  EXPECT_EQ(import(R"({"name":"X","setup":{},"more":1})"), "missing field `theme` at line 1 column 22");
  EXPECT_EQ(import(R"({"name":"X"})"), "missing field `setup` at line 1 column 12");
  // An imported name is not trimmed, unlike one typed for a save, so its leading blank reaches the
  // list check.
  EXPECT_EQ(import(setup_file_text({" Lead", {}})), kBadSetupNames);  // passes the clash test, refused by the write

  // A FIFO picked in the dialog is refused at once instead of blocking.
  const fs::path fifo = dir.path() / "fifo.json";
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  host.run(cmd("personal.import"));
  host.fake_dialogs.answer(fifo);
  EXPECT_EQ(host.error(), "not a regular file");
  host.run(cmd("personal.import"));
  host.fake_dialogs.answer(dir.path() / "missing.json");
  EXPECT_EQ(host.error(), "No such file or directory");
}

TEST(PersonalCommands, AChangeMadeWhileADialogIsOpenSurvives) {
  test::TempDir dir;
  Host host(dir.path());
  const fs::path file = dir.path() / "setup.json";
  write(file, setup_file_text({"Imported", {}}));
  // Two dialogs end up open at once, this one and the folder chooser below, and answer() serves
  // the older one first. Each answer has to work on the file as it is by then, not as it was when
  // its command ran.
  host.run(cmd("personal.import"));
  host.run(cmd("personal.save", "name", "Meanwhile"));
  host.run(cmd("personal.workspace.save", "name", "W"));
  const std::string id = host.posted.back()["workspaces"][0]["id"];
  host.run(cmd("personal.workspace.folder", "id", id));
  host.fake_dialogs.answer(file);
  // "Meanwhile" was saved after the import began. A list kept from the start of the import would
  // have written it away.
  EXPECT_EQ(host.names(), (std::vector<std::string>{"Meanwhile", "Imported"}));
  host.fake_dialogs.answer(dir.path());
  EXPECT_EQ(host.names(), (std::vector<std::string>{"Meanwhile", "Imported"}));
  EXPECT_EQ(host.posted.back()["workspaces"][0]["project_dir"], dir.path().string());
  // Cancelling keeps the folder and still writes and posts the list.
  host.run(cmd("personal.workspace.folder", "id", id));
  host.fake_dialogs.answer(std::nullopt);
  EXPECT_EQ(host.posted.back()["workspaces"][0]["project_dir"], dir.path().string());
  // Removed while its chooser was open.
  host.run(cmd("personal.workspace.folder", "id", id));
  host.run(cmd("personal.workspace.remove", "id", id));
  // The removal has just posted a list, and error() accepts only a single message.
  host.posted.clear();
  host.fake_dialogs.answer(dir.path());
  EXPECT_EQ(host.error(), kWorkspaceNotFound);
}

TEST(PersonalCommands, WorkspacesFromTabs) {
  test::TempDir dir;
  Host host(dir.path());
  // Of the six tabs three are kept: the private one, the sign-in host and the one without an
  // address are left out. Order and repeats stay.
  host.tabs = {{false, "https://pinned.example/"},
               {true, "https://private.example/"},
               {false, "https://accounts.google.com/"},
               {false, std::nullopt},
               {false, "https://a.example/"},
               {false, "https://a.example/"}};
  host.run(cmd("personal.workspace.save", "name", " Project "));
  ASSERT_EQ(host.posted.back()["type"], "personal");
  const base::json ws = host.posted.back()["workspaces"][0];
  EXPECT_EQ(ws["name"], "Project");
  EXPECT_EQ(ws["urls"], (base::json{"https://pinned.example/", "https://a.example/", "https://a.example/"}));
  const std::string id = ws["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);

  host.tabs.clear();
  // The ftp tab is left out before the limit of 100 is counted. Cutting to 100 tabs first would
  // keep only addresses 0 to 98, which is 99 entries.
  host.tabs.push_back({false, "ftp://x.example/"});
  for (int i = 0; i < 150; ++i) host.tabs.push_back({false, "https://e.example/" + std::to_string(i)});
  host.run(cmd("personal.workspace.save", "name", "Project"));  // names may repeat
  const base::json big = host.posted.back()["workspaces"][1];
  ASSERT_EQ(big["urls"].size(), 100u);
  EXPECT_EQ(big["urls"][0], "https://e.example/0");
  EXPECT_EQ(big["urls"][99], "https://e.example/99");
  EXPECT_NE(big["id"], id);

  host.run(cmd("personal.workspace.open", "id", id));
  EXPECT_TRUE(host.posted.empty());
  EXPECT_EQ(host.opened, (std::vector<std::string>{"https://pinned.example/", "https://a.example/", "https://a.example/"}));
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An id made of digits alone has no upper-case form, so there would be nothing to test.
  if (upper != id) {
    host.run(cmd("personal.workspace.open", "id", upper));
    EXPECT_EQ(host.error(), kWorkspaceNotFound);
  }
  host.run(cmd("personal.workspace.save", "name", ""));
  EXPECT_EQ(host.error(), kBadWorkspaceName);
  host.run(cmd("personal.workspace.remove", "id", "nothing"));
  EXPECT_EQ(host.posted.back()["workspaces"].size(), 2u);

  // Two workspaces exist already, so 30 more reach the limit of 32 and the next save is refused.
  for (int i = 2; i < 32; ++i) host.run(cmd("personal.workspace.save", "name", "W"));
  const std::string before = slurp(host.file());
  host.run(cmd("personal.workspace.save", "name", "W"));
  EXPECT_EQ(host.error(), kTooManyWorkspaces);
  EXPECT_EQ(slurp(host.file()), before);
}

}  // namespace
}  // namespace quorvel::personal
