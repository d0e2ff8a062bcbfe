// Two real processes on one named profile: the second is refused while the first holds "profile.lock".
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "main/entry_test_util.h"
#include "test_support/temp_dir.h"

namespace qt = quorvel::test;
using namespace std::chrono_literals;

TEST(ProfileLock, SecondProcessOnTheSameProfileIsRefusedAndTheFirstKeepsRunning) {
  qt::TempDir home;
  auto holder_options = qt::options_with_home(home.path());
  holder_options.keep_stdin_open = true;
  qt::ChildProcess first(qt::entry_probe(), {"--profile", "work"}, holder_options);
  ASSERT_TRUE(first.wait_for_output("running\n", 20s)) << first.err_so_far();
  EXPECT_NE(first.out_so_far().find("profile_lock=held"), std::string::npos);

  const std::string refused = "error: This profile is already open in another Quorvel window\n";
  // The same name in other letter cases is the same profile.
  for (const char* name : {"work", "WORK", "Work"}) {
    auto second = qt::run_quorvel({"--profile", name, "--frobnicate"}, qt::options_with_home(home.path()));
    EXPECT_TRUE(second.exited(1));
    EXPECT_EQ(second.out, "");
    // The held profile is reported before the unknown option.
    EXPECT_EQ(second.err, refused) << name;
  }
  // Another profile is free.
  auto other = qt::run_quorvel_testing({"--profile", "play"}, qt::options_with_home(home.path()));
  EXPECT_EQ(other.err, "error: the browser start was stopped by the test hook\n");

  first.close_stdin();
  auto done = first.wait();
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_EQ(done.err, "");

  // Once the first process has ended its lock is gone with it.
  auto again = qt::run_quorvel_testing({"--profile", "work"}, qt::options_with_home(home.path()));
  EXPECT_EQ(again.err, "error: the browser start was stopped by the test hook\n");
}

TEST(ProfileLock, AnyHolderOfTheFlockKeepsTheProfile) {
  qt::TempDir home;
  auto dir = home.path() / ".local/share/quorvel/profiles/work";
  std::filesystem::create_directories(dir);
  int fd = ::open((dir / "profile.lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto r = qt::run_quorvel({"--profile", "work"}, qt::options_with_home(home.path()));
  EXPECT_TRUE(r.exited(1));
  EXPECT_EQ(r.err, "error: This profile is already open in another Quorvel window\n");
  ::close(fd);
}

TEST(ProfileLock, FolderThatCannotBeCreatedIsReportedWithTheSystemText) {
  qt::TempDir home;
  // A file where the data folder should be.
  std::filesystem::create_directories(home.path() / ".local/share");
  { std::ofstream(home.path() / ".local/share/quorvel") << "not a folder"; }
  auto r = qt::run_quorvel({"--profile", "work"}, qt::options_with_home(home.path()));
  EXPECT_TRUE(r.exited(1));
  EXPECT_EQ(r.err, "error: Not a directory\n");
}

TEST(ProfileLock, AFifoOrLinkAtTheLockIsRefusedAtOnce) {
  for (bool fifo : {true, false}) {
    qt::TempDir home;
    auto dir = home.path() / ".local/share/quorvel/profiles/work";
    std::filesystem::create_directories(dir);
    const auto lock = dir / "profile.lock";
    if (fifo) {
      ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(home.path() / "elsewhere", lock);
    }
    auto options = qt::options_with_home(home.path());
    options.timeout = 5s;  // a plain open of the FIFO would wait for a reader forever
    auto r = qt::run_quorvel({"--profile", "work"}, options);
    EXPECT_FALSE(r.timed_out) << fifo;
    EXPECT_TRUE(r.exited(1)) << fifo;
    EXPECT_EQ(r.err, fifo ? "error: the lock file " + lock.string() + " is not a regular file\n"
                          : "error: Too many levels of symbolic links\n");
    EXPECT_FALSE(std::filesystem::exists(home.path() / "elsewhere")) << "a file was created through the link";
  }
}
