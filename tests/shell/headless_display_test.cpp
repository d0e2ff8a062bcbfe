// The headless browser's display starts whatever lock files other users leave in /tmp: run as the user
// nobody, in a mount namespace of its own whose /tmp is a fresh one (so the shared /tmp and the displays of
// tests running beside it are left alone), with another user's empty X lock files on many numbers.
#include "shell/core/headless_display.h"

#include <fcntl.h>
#include <glib.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/x_display_slot.h"

namespace quorvel::shell {
namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 4321;

// In a forked child: a private /tmp with another user's lock files on the numbers [first, end), then the
// display started as nobody. Exit 0 when it started on a number at or past `end`, 1 with the error on the
// pipe when it did not start, 2 when it started below `end`, 3 when the namespace could not be made.
int start_past_foreign_locks(int first, int end, int report) {
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
    return 3;
  mkdir("/tmp/.X11-unix", 01777);
  chmod("/tmp/.X11-unix", 01777);
  for (int n = first; n < end; ++n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || fchown(fd, kOtherUser, kOtherUser) != 0) return 3;
    ::close(fd);
  }
  mkdir("/tmp/profile", 0700);
  if (chown("/tmp/profile", kNobody, kNobody) != 0) return 3;
  setenv("QUORVEL_PROFILE_DIR", "/tmp/profile", 1);
  if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0) return 3;
  auto display = HeadlessDisplay::start();
  if (!display) {
    const std::string text = display.error().to_string();
    (void)!write(report, text.data(), text.size());
    return 1;
  }
  return std::stoi(display->name().substr(1)) >= end ? 0 : 2;
}

struct Outcome {
  int status = -1;
  std::string error;
};

Outcome run_in_child(int first, int end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    _exit(start_past_foreign_locks(first, end, fds[1]));
  }
  close(fds[1]);
  Outcome out;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.error.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

TEST(HeadlessDisplay, StartsPastAnotherUsersLockFilesAndNamesThemWhenNoneIsLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's lock files and a private /tmp need root";
  gchar* xvfb = g_find_program_in_path("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
  g_free(xvfb);
  constexpr int kFirst = platform::kFirstPrivateDisplay;
  // 4,000 numbers taken by empty lock files: the display starts on the first free one after them.
  Outcome some = run_in_child(kFirst, kFirst + 4000);
  ASSERT_NE(some.status, 3) << "the test's namespace could not be made";
  EXPECT_EQ(some.status, 0) << some.error;
  // Every number taken: the error says whose lock stands where (the first one nothing answers on: servers of
  // other tests may answer on the abstract names of the lowest numbers).
  Outcome all = run_in_child(kFirst, kFirst + platform::kPrivateDisplays);
  ASSERT_NE(all.status, 3);
  EXPECT_EQ(all.status, 1);
  EXPECT_NE(all.error.find("no free X display number (/tmp/.X"), std::string::npos) << all.error;
  EXPECT_NE(all.error.find("-lock belongs to user 4321 and no server answers there)"), std::string::npos) << all.error;
}

}  // namespace
}  // namespace quorvel::shell
