/*
 * Checks the lease files by which running processes are counted: each is named after a pid and
 * holds that process's start time in seconds. The tests build folders by hand from this process's
 * own pid and start time, then look at both the counts and the files left on disk. Counting also
 * deletes stale leases, so the order of the checks matters: later ones see the folder as the first
 * count left it. Writing a lease clears stale ones too, and its file must then count as live.
 */
#include "agent/mcp_leases.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "platform/proc_info.h"
#include "test_support/temp_dir.h"

namespace quorvel::agent {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(McpLeases, LiveLeasesCountAndStaleOnesGo) {
  test::TempDir dir;
  const uint32_t me = static_cast<uint32_t>(::getpid());
  const int64_t started = *platform::process_start_time(me);
  // A process that has ended leaves a pid nobody holds (until it is reused, which a test cannot rule out
  // for long, so it is checked at once).
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);

  write(dir.path() / (std::to_string(me) + ".lease"), " +" + std::to_string(started) + "\n");
  // The start time is a well-formed one, so this lease is stale because its process is gone, not
  // because of its text.
  write(dir.path() / (std::to_string(gone) + ".lease"), std::to_string(started));
  write(dir.path() / "abc.lease", "1");
  write(dir.path() / "7.lease", "not a number");
  write(dir.path() / (std::to_string(me) + ".lease.tmp-AbC123"), "");
  write(dir.path() / ".lease", "");
  write(dir.path() / "notes.txt", "");

  LeaseCount count = count_live_mcp_leases(dir.path(), false, 0);
  EXPECT_EQ(count.live, 1u);
  // The four are this pid, the ended pid, "abc" and "7"; the temporary file, the bare ".lease" and
  // the text file are not counted.
  EXPECT_EQ(count.seen, 4u);
  EXPECT_TRUE(fs::exists(dir.path() / (std::to_string(me) + ".lease")));
  for (std::string stale : {std::to_string(gone) + ".lease", std::string("abc.lease"), std::string("7.lease")})
    EXPECT_FALSE(fs::exists(dir.path() / stale)) << stale;
  for (std::string kept : {std::to_string(me) + ".lease.tmp-AbC123", std::string(".lease"), std::string("notes.txt")})
    EXPECT_TRUE(fs::exists(dir.path() / kept)) << kept;
  // This process's lease is still on disk, so the zero comes from the last two arguments.
  EXPECT_EQ(count_live_mcp_leases(dir.path(), true, me).live, 0u);
  EXPECT_EQ(count_live_mcp_leases(dir.path() / "missing", false, 0).seen, 0u);
}

TEST(McpLeases, StartTimesMatchWithinTwoSeconds) {
  EXPECT_TRUE(start_time_matches(100, 100));
  EXPECT_TRUE(start_time_matches(100, 102));
  EXPECT_TRUE(start_time_matches(102, 100));
  EXPECT_FALSE(start_time_matches(100, 103));
  EXPECT_FALSE(start_time_matches(103, 100));
}

TEST(McpLeases, WrittenLeaseIsLiveAndPrivate) {
  test::TempDir dir;
  const fs::path folder = dir.path() / "mcp-leases";
  fs::create_directories(folder);
  // Pid 1 is a running process, so only its start time, 0, makes this lease stale.
  write(folder / "1.lease", "0");
  auto path = write_mcp_lease(folder);
  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_EQ(path->filename(), std::to_string(::getpid()) + ".lease");
  EXPECT_FALSE(fs::exists(folder / "1.lease"));  // stale leases are cleared first
  EXPECT_EQ((fs::status(folder).permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_EQ((fs::status(*path).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  auto text = base::read_file_limited(*path, 64);
  EXPECT_EQ(*text, std::to_string(*platform::process_start_time(static_cast<uint32_t>(::getpid()))));
  EXPECT_EQ(count_live_mcp_leases(folder, false, 0).live, 1u);
}

}  // namespace
}  // namespace quorvel::agent
