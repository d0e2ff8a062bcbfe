/*
 * Runs install_integration against a throwaway home folder and then checks the files, backups and
 * error texts it leaves behind. Home supplies the environment, the program path and the folder
 * picker through JobServices, so each test can change one of them before installing. A test first
 * places any existing files with spit, then installs, then reads the outcome with slurp, names_in
 * or backups_in. The last test instead lets the coding CLI read the written file, and is skipped
 * where that program is absent.
 */
#include "assistants/install.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "assistants/file_helpers.h"
#include "assistants/skill_texts.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace quorvel::assistants {
namespace {
namespace fs = std::filesystem;
using base::json;
using namespace test;
using quorvel::test::TempDir;

constexpr const char* kExe = "/opt/quorvel/quorvel";

// One temporary computer per object, with home, bin and share side by side under tmp. Only home is
// created here; bin and share stay missing until a test puts a file in them, so nothing is found
// there by default. The picker lambda captures this, so the object has to stay where it was
// constructed.
struct Home {
  TempDir tmp;
  JobServices services;
  int picks = 0;
  std::optional<fs::path> chosen;
  Home() {
    services.executable = [] { return base::Result<fs::path>(fs::path(kExe)); };
    services.env.home = tmp.path() / "home";
    services.env.path = (tmp.path() / "bin").string();
    services.env.xdg_data_dirs = (tmp.path() / "share").string();
    fs::create_directories(*services.env.home);
    services.pick_folder = [this](std::string_view title) -> base::Result<std::optional<fs::path>> {
      ++picks;
      EXPECT_EQ(title, "Choose where to save the Quorvel plugin");
      return chosen;
    };
  }
  fs::path home() const { return *services.env.home; }
  // Skills are on unless a test passes false, which keeps a test of the configuration file from
  // depending on the skill folders too.
  base::Result<json> install(const std::string& client, bool skills = true) {
    IntegrationJob job;
    job.client = client;
    job.skills = skills;
    return install_integration(job, services);
  }
  base::Result<json> run_export() {
    IntegrationJob job;
    job.export_plugin = true;
    return install_integration(job, services);
  }
};

TEST(InstallIntegration, EachClientWritesItsOwnFiles) {
  struct Case {
    const char* client;
    std::string config;              // under HOME
    std::vector<std::string> skill;  // the four SKILL.md folders' parent under HOME, empty for none
  };
  const Case cases[] = {
      {"claude-desktop", ".config/Claude/claude_desktop_config.json", {}},
      {"claude-code", ".claude.json", {".claude/skills"}},
      {"codex", ".codex/config.toml", {".agents/skills"}},
      {"cursor", ".cursor/mcp.json", {".cursor/skills"}},
      {"gemini", ".gemini/settings.json", {".gemini/skills"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    Home h;
    auto r = h.install(c.client);
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ((*r)["path"], (h.home() / c.config).string());
    // The count is of skills, not files changed. Claude Desktop has no skill folder in the table,
    // so it reports 0 even though this call asked for skills.
    EXPECT_EQ((*r)["skills"], c.skill.empty() ? 0 : 4);
    ASSERT_TRUE(fs::exists(h.home() / c.config));
    for (const auto& dir : c.skill) {
      for (const Skill& s : skills()) EXPECT_EQ(slurp(h.home() / dir / s.name / "SKILL.md"), skill_markdown(s));
      // Comparing the whole set means that a stray backup or temporary file beside SKILL.md fails
      // here as well.
      EXPECT_EQ(names_in(h.home() / dir / "quorvel-setup"), std::set<std::string>{"SKILL.md"})
          << "no icons or interface files";
    }
    // Cursor is left out because its message depends on whether Cursor itself is found, and a
    // fresh Home has no trace of it. CursorReportsWhetherItIsInstalled covers that wording.
    if (std::string(c.client) != "cursor") {
      EXPECT_EQ((*r)["message"], kInstalledMessage);
    }
  }
}

TEST(InstallIntegration, EnvironmentFoldersTakeTheirTurn) {
  Home h;
  // The three folders lie beside home, not in it, so a file written to its default place would not
  // satisfy the checks below.
  h.services.env.codex_home = (h.tmp.path() / "codex").string();
  h.services.env.claude_config_dir = (h.tmp.path() / "claude").string();
  h.services.env.gemini_cli_home = (h.tmp.path() / "gemini").string();
  ASSERT_TRUE(h.install("codex"));
  EXPECT_TRUE(fs::exists(h.tmp.path() / "codex" / "config.toml"));
  // CODEX_HOME moves config.toml only; the skills still go under the home folder.
  EXPECT_TRUE(fs::exists(h.home() / ".agents" / "skills" / "quorvel-browse" / "SKILL.md"));
  ASSERT_TRUE(h.install("claude-code"));
  EXPECT_TRUE(fs::exists(h.tmp.path() / "claude" / ".claude.json"));
  EXPECT_TRUE(fs::exists(h.tmp.path() / "claude" / "skills" / "quorvel-setup" / "SKILL.md"));
  ASSERT_TRUE(h.install("gemini"));
  // GEMINI_CLI_HOME stands for the home folder, so .gemini is still added below it. CODEX_HOME and
  // CLAUDE_CONFIG_DIR name the settings folder itself.
  EXPECT_TRUE(fs::exists(h.tmp.path() / "gemini" / ".gemini" / "settings.json"));

  // An empty CODEX_HOME still counts, and names a file without a folder; an empty CLAUDE_CONFIG_DIR or
  // GEMINI_CLI_HOME does not count.
  Home e;
  e.services.env.claude_config_dir = "";
  e.services.env.gemini_cli_home = "";
  ASSERT_TRUE(e.install("claude-code"));
  EXPECT_TRUE(fs::exists(e.home() / ".claude.json"));
  ASSERT_TRUE(e.install("gemini"));
  EXPECT_TRUE(fs::exists(e.home() / ".gemini" / "settings.json"));
  e.services.env.codex_home = "";
  auto codex = e.install("codex", false);
  ASSERT_FALSE(codex);
  EXPECT_EQ(codex.error().message, "Could not save config.toml");
  EXPECT_EQ(codex.error().causes, std::vector<std::string>{"Destination has no parent"});
  // The refusal must not fall back to the default folder, so .codex stays absent.
  EXPECT_FALSE(fs::exists(e.home() / ".codex"));
}

TEST(InstallIntegration, ManualClientsMissingHomeAndSkillFlags) {
  // An empty client is a real input: the command handler passes one on when the message's client
  // is not a string.
  for (const char* client : {"other", "claude-web", ""}) {
    Home h;
    auto r = h.install(client);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kManualSetup);
    // The refusal has to come before any folder is made, not only before the file is written.
    EXPECT_TRUE(fs::is_empty(h.home()));
  }
  Home none;
  // The same Home is used for three steps, each adding one variable, so the outcome moves from
  // kNoHome to kNoConfigDir to success. The order matters because the variables are not cleared in
  // between.
  none.services.env.home.reset();
  EXPECT_EQ(none.install("cursor").error().message, kNoHome);
  // Gemini's own folder stands in for the home folder, but the configuration folder is still needed.
  none.services.env.gemini_cli_home = (none.tmp.path() / "g").string();
  EXPECT_EQ(none.install("gemini", false).error().message, kNoConfigDir);
  none.services.env.xdg_config_home = (none.tmp.path() / "config").string();
  EXPECT_TRUE(none.install("gemini", false));

  Home h;
  auto r = h.install("cursor", false);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["skills"], 0);
  EXPECT_FALSE(fs::exists(h.home() / ".cursor" / "skills"));
}

TEST(InstallIntegration, CursorReportsWhetherItIsInstalled) {
  Home h;
  auto r = h.install("cursor");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["client_installed"], false);
  EXPECT_EQ((*r)["separate_profile"], true);
  // A missing Cursor is no error: the file is saved and only the message changes.
  EXPECT_EQ((*r)["message"],
            "Configuration saved, but Cursor was not found on this computer. Install Cursor from "
            "https://cursor.com/downloads, open it once, then enable Quorvel under MCP tools.");
  EXPECT_EQ(json::parse(slurp(h.home() / ".cursor" / "mcp.json"))["mcpServers"]["quorvel"]["args"],
            json::parse(R"(["mcp","--separate-profile"])"));

  // Gives each probe a new Home, lets place add its file, then installs. The answer is true only
  // if the install succeeds and both the flag and the plain message say that Cursor was found, so
  // the two cannot drift apart.
  auto found_by = [](auto&& place) {
    Home c;
    place(c);
    auto r = c.install("cursor", false);
    return r && (*r)["client_installed"] == true && (*r)["message"] == kInstalledMessage;
  };
  EXPECT_TRUE(found_by([](Home& c) {
    spit(c.tmp.path() / "bin" / "cursor", "#!/bin/sh\n");
    ::chmod((c.tmp.path() / "bin" / "cursor").c_str(), 0755);
  }));
  // spit creates files without execute permission, so this shows that a cursor file on PATH must
  // be executable and not just present.
  EXPECT_FALSE(found_by([](Home& c) { spit(c.tmp.path() / "bin" / "cursor", "not executable"); }));
  EXPECT_TRUE(found_by([](Home& c) { spit(c.home() / ".local/share/applications/cursor-stable.desktop", ""); }));
  EXPECT_TRUE(found_by([](Home& c) { spit(c.tmp.path() / "share/applications/cursor.desktop", ""); }));
  // The name carries a version and an architecture, so it cannot be matched as one fixed name. The
  // next case shows that the .AppImage ending alone is not enough.
  EXPECT_TRUE(found_by([](Home& c) { spit(c.home() / "Applications/Cursor-1.2.3-x86_64.AppImage", ""); }));
  EXPECT_FALSE(found_by([](Home& c) { spit(c.home() / "Applications/Other.AppImage", ""); }));
}

TEST(InstallIntegration, SecondInstallWritesNothingAndAChangeLeavesABackup) {
  Home h;
  fs::path config = h.home() / ".claude.json";
  spit(config, R"({"numStartups": 3})");
  ::chmod(config.c_str(), 0600);
  ASSERT_TRUE(h.install("claude-code"));
  ASSERT_TRUE(h.install("claude-code"));
  // Two installs leave one backup: the first changes the file and keeps the old bytes, the second
  // finds its entry already there and has nothing to save.
  EXPECT_EQ(backups_in(h.home()).size(), 1u);
  EXPECT_EQ(slurp(h.home() / *backups_in(h.home()).begin()), R"({"numStartups": 3})");
  // The configuration can be private to its owner, so replacing it must carry the old mode over
  // instead of taking the default for new files.
  EXPECT_EQ(mode_of(config), 0600u);
  EXPECT_EQ(json::parse(slurp(config))["numStartups"], 3);
  // These skill files were new, so there was no earlier text to keep.
  EXPECT_TRUE(backups_in(h.home() / ".claude" / "skills" / "quorvel-setup").empty());

  // An existing skill with other text is backed up and replaced; other skills stay.
  fs::path skill = h.home() / ".claude" / "skills" / "quorvel-setup" / "SKILL.md";
  spit(skill, "old");
  spit(h.home() / ".claude" / "skills" / "mine" / "SKILL.md", "mine");
  ASSERT_TRUE(h.install("claude-code"));
  // The backup lies beside the file it came from, here in the skill's own folder.
  EXPECT_EQ(backups_in(skill.parent_path()).size(), 1u);
  EXPECT_EQ(slurp(h.home() / ".claude" / "skills" / "mine" / "SKILL.md"), "mine");
}

TEST(InstallIntegration, RefusedMergesAndUnreadableFilesWriteNothing) {
  struct Case {
    const char* client;
    const char* file;
    std::string bytes;
    std::string message;
  };
  // The first three are refused by the parser. The last holds the byte 0xff, which UTF-8 never
  // contains, and is reported as a read failure instead of bad JSON.
  const Case cases[] = {
      {"cursor", ".cursor/mcp.json", "{\"a\": 1, \"a\": 2}", "Existing configuration is not valid JSON; use manual setup"},
      {"gemini", ".gemini/settings.json", "not json", "Existing configuration is not valid JSON; use manual setup"},
      {"codex", ".codex/config.toml", "a = = 1", "Existing configuration is not valid TOML; use manual setup"},
      {"claude-code", ".claude.json", "{\"x\": \"\xff\"}", "Could not read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client);
    Home h;
    spit(h.home() / c.file, c.bytes);
    auto r = h.install(c.client);
    ASSERT_FALSE(r);
    // Only the start is compared because the table gives just the opening words of the read
    // failure.
    EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().to_string();
    EXPECT_EQ(slurp(h.home() / c.file), c.bytes);
    // A backup belongs to a write, so a refused merge must not leave one either.
    EXPECT_TRUE(backups_in((h.home() / c.file).parent_path()).empty());
  }
}

TEST(InstallIntegration, SaveAndSkillFailuresAreWorded) {
  Home h;
  // A plain file in the folder's place makes the save fail for any user, root included, which
  // removing permissions would not.
  spit(h.home() / ".cursor", "a file where the folder should be");
  auto r = h.install("cursor");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Could not save " + (h.home() / ".cursor" / "mcp.json").string());
  EXPECT_FALSE(r.error().causes.empty());

  Home s;
  spit(s.home() / ".agents" / "skills", "a file where the folder should be");
  r = s.install("codex");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "MCP configuration was saved, but skill installation failed");
  // The configuration is saved before the skills and is not rolled back when they fail, which is
  // why the message names both outcomes.
  EXPECT_TRUE(fs::exists(s.home() / ".codex" / "config.toml"));
}

// The coding CLI itself reads back what the install wrote.
TEST(InstallIntegration, TheCodingCliReadsTheEntry) {
  fs::path codex = fs::path(QUORVEL_NODE_MODULES) / ".bin" / "codex";
  if (!fs::exists(codex)) GTEST_SKIP() << "the coding CLI is not installed (scripts/install-deps)";
  Home h;
  fs::path codex_home = h.home() / "codex-home";
  fs::create_directories(codex_home);
  // Starting from a file with a comment and a setting makes the CLI read a merged file, not a
  // fresh one.
  spit(codex_home / "config.toml", "# mine\nmodel = \"o4\"\n");
  h.services.env.codex_home = codex_home.string();
  ASSERT_TRUE(h.install("codex", false));
  quorvel::test::ProcessOptions options;
  // The CLI has to look in the same folder that the install was given, or it would read another
  // configuration.
  options.env["CODEX_HOME"] = codex_home.string();
  options.env["HOME"] = h.home().string();
  options.timeout = std::chrono::seconds(120);
  auto out = quorvel::test::run_process(codex.string(), {"mcp", "get", "quorvel", "--json"}, options);
  ASSERT_TRUE(out.exited(0)) << out.err;
  auto got = json::parse(out.out);
  EXPECT_EQ(got["name"], "quorvel");
  EXPECT_EQ(got["transport"]["type"], "stdio");
  EXPECT_EQ(got["transport"]["command"], kExe);
  EXPECT_EQ(got["transport"]["args"], json::parse(R"(["mcp"])"));
}

}  // namespace
}  // namespace quorvel::assistants
