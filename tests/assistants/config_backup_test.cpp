#include "assistants/config_backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "assistants/file_helpers.h"
#include "test_support/permissions.h"
#include "test_support/temp_dir.h"

namespace quorvel::assistants {
namespace {
namespace fs = std::filesystem;
using namespace test;
using quorvel::test::TempDir;

TEST(BackupConfigFile, CreatesMissingFoldersAndAPrivateFileWithoutBackup) {
  TempDir tmp;
  fs::path target = tmp.path() / "a" / "b" / "config.json";
  ASSERT_TRUE(backup_config_file(target, "{}\n"));
  EXPECT_EQ(slurp(target), "{}\n");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names_in(target.parent_path()), std::set<std::string>{"config.json"});
}

TEST(BackupConfigFile, EqualBytesWriteNothingAndChangesLeaveOneBackupEach) {
  TempDir tmp;
  fs::path target = tmp.path() / "config.toml";
  spit(target, "old\n");
  struct stat before{};
  ::stat(target.c_str(), &before);
  ASSERT_TRUE(backup_config_file(target, "old\n"));
  struct stat after{};
  ::stat(target.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(backups_in(tmp.path()).empty());

  ASSERT_TRUE(backup_config_file(target, "middle\n"));
  ASSERT_TRUE(backup_config_file(target, "new\n"));
  EXPECT_EQ(slurp(target), "new\n");
  auto backups = backups_in(tmp.path());
  ASSERT_EQ(backups.size(), 2u);
  std::set<std::string> contents;
  for (const auto& b : backups) {
    EXPECT_TRUE(std::regex_match(b, std::regex("quorvel-backup-[A-Za-z0-9]{6}\\.bak"))) << b;
    contents.insert(slurp(tmp.path() / b));
  }
  EXPECT_EQ(contents, (std::set<std::string>{"old\n", "middle\n"}));
  EXPECT_EQ(names_in(tmp.path()).size(), 3u) << "no temporary file is left behind";
}

TEST(BackupConfigFile, KeepsTheFilesModeForTheNewFileAndTheBackup) {
  for (unsigned mode : {0600u, 0640u, 0644u}) {
    TempDir tmp;
    fs::path target = tmp.path() / "config.json";
    spit(target, "token=secret\n");
    ::chmod(target.c_str(), mode);
    ASSERT_TRUE(backup_config_file(target, "token=other\n"));
    EXPECT_EQ(mode_of(target), mode);
    auto backups = backups_in(tmp.path());
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(mode_of(tmp.path() / *backups.begin()), mode) << std::oct << mode;
  }
}

TEST(BackupConfigFile, ALinkedConfigurationUpdatesItsTargetAndStaysALink) {
  TempDir tmp;
  fs::path real = tmp.path() / "dotfiles" / "mcp.json";
  spit(real, "old");
  ::chmod(real.c_str(), 0600);
  fs::path home = tmp.path() / "home" / ".cursor";
  fs::create_directories(home);
  fs::create_symlink("../../dotfiles/mcp.json", home / "mcp.json");

  ASSERT_TRUE(backup_config_file(home / "mcp.json", "new"));
  EXPECT_TRUE(fs::is_symlink(home / "mcp.json"));
  EXPECT_EQ(slurp(real), "new");
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(backups_in(real.parent_path()).size(), 1u);
  EXPECT_EQ(names_in(home), std::set<std::string>{"mcp.json"});
}

TEST(BackupConfigFile, ADanglingLinkCreatesItsTarget) {
  TempDir tmp;
  fs::create_symlink(tmp.path() / "elsewhere" / "settings.json", tmp.path() / "settings.json");
  ASSERT_TRUE(backup_config_file(tmp.path() / "settings.json", "x"));
  EXPECT_TRUE(fs::is_symlink(tmp.path() / "settings.json"));
  EXPECT_EQ(slurp(tmp.path() / "elsewhere" / "settings.json"), "x");
}

TEST(BackupConfigFile, RefusesWhatIsNotARegularFileAndLeavesItAlone) {
  TempDir tmp;
  fs::path fifo = tmp.path() / "config.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r = backup_config_file(fifo, "{}");  // must not block on the FIFO
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("not a regular file"), std::string::npos);
  EXPECT_TRUE(fs::is_fifo(fifo));

  fs::create_directories(tmp.path() / "dir.json");
  EXPECT_FALSE(backup_config_file(tmp.path() / "dir.json", "{}"));
  EXPECT_EQ(names_in(tmp.path()).size(), 2u);
}

TEST(BackupConfigFile, NoParentFolderIsRefused) {
  TempDir tmp;
  std::string name = "quorvel-no-parent-" + std::to_string(::getpid());
  auto r = backup_config_file(name, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Destination has no parent");
  EXPECT_FALSE(fs::exists(name));
}

TEST(BackupConfigFile, AFailedWriteKeepsTheOldContent) {
  TempDir tmp;
  fs::path dir = tmp.path() / "ro";
  fs::path target = dir / "config.json";
  spit(target, "old");
  ::chmod(dir.c_str(), 0500);
  {
    quorvel::test::PermissionsApply apply;
    if (!apply.applies()) GTEST_SKIP() << "permissions do not apply to this user";
    EXPECT_FALSE(backup_config_file(target, "new"));
  }
  ::chmod(dir.c_str(), 0700);
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(names_in(dir), std::set<std::string>{"config.json"});
}

}  // namespace
}  // namespace quorvel::assistants
