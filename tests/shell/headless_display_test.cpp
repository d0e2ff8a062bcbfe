// The headless browser's display starts whatever files other users leave in /tmp: run as the user nobody, in
// a mount namespace of its own whose /tmp is a fresh one (so the shared /tmp and the displays of tests
// running beside it are left alone), with another user's empty files on many numbers.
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

// What another user leaves on a display number.
enum class Planted { XLock, OurLock, SocketFolderFile, FailingServer };

std::string planted_path(Planted kind, int n) {
  switch (kind) {
    case Planted::XLock: return "/tmp/.X" + std::to_string(n) + "-lock";
    case Planted::OurLock: return "/tmp/.quorvel-display-" + std::to_string(n) + ".lock";
    case Planted::SocketFolderFile: return "/tmp/.X11-unix/X" + std::to_string(n);
    case Planted::FailingServer: break;
  }
  return {};
}

// In a forked child: a private /tmp with another user's empty files of `kind` (owner-only, as a lock file
// of ours is made) on the numbers [first, end), then the display started as nobody. Exit 0 when it started
// on a number at or past `end`, 1 with the error on the pipe when it did not start, 2 when it started below
// `end`, 3 when the namespace could not be made. A failing server is an "Xvfb" first on the path that
// writes its reason and exits.
int start_past_foreign_files(Planted kind, int first, int end, int report) {
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
    return 3;
  mkdir("/tmp/.X11-unix", 01777);
  chmod("/tmp/.X11-unix", 01777);
  if (kind == Planted::FailingServer) {
    mkdir("/tmp/bin", 0755);
    int fd = ::open("/tmp/bin/Xvfb", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    const std::string script = "#!/bin/sh\necho 'starting'\necho '(EE) Fatal server error: a planted refusal' >&2\nexit 1\n";
    if (fd < 0 || write(fd, script.data(), script.size()) != static_cast<ssize_t>(script.size())) return 3;
    ::close(fd);
    setenv("PATH", ("/tmp/bin:" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin")).c_str(), 1);
  }
  for (int n = first; kind != Planted::FailingServer && n < end; ++n) {
    int fd = ::open(planted_path(kind, n).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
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

Outcome run_in_child(Planted kind, int first, int end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    _exit(start_past_foreign_files(kind, first, end, fds[1]));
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

// 29,000 numbers each taken by another user's empty file, of each kind such a user can leave: the display
// starts, as nobody, on the first free number after them. A server that will not start is named with the
// reason it gave.
TEST(HeadlessDisplay, StartsPastAnotherUsersFilesAndSaysWhyAStartFailed) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's files and a private /tmp need root";
  gchar* xvfb = g_find_program_in_path("Xvfb");
  if (!xvfb) GTEST_SKIP() << "Xvfb is not installed";
  g_free(xvfb);
  constexpr int kFirst = platform::kFirstPrivateDisplay;
  constexpr int kTaken = 29'000;
  struct Row {
    const char* name;
    Planted kind;
  } rows[] = {
      {"X lock files", Planted::XLock},
      {"lock files of ours", Planted::OurLock},
      {"files in the X socket folder", Planted::SocketFolderFile},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Outcome some = run_in_child(row.kind, kFirst, kFirst + kTaken);
    ASSERT_NE(some.status, 3) << "the test's namespace could not be made";
    EXPECT_EQ(some.status, 0) << some.error;
  }
  Outcome refused = run_in_child(Planted::FailingServer, kFirst, kFirst);
  ASSERT_NE(refused.status, 3);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.error.find("Xvfb did not report display :"), std::string::npos) << refused.error;
  EXPECT_NE(refused.error.find(": (EE) Fatal server error: a planted refusal"), std::string::npos) << refused.error;
}

}  // namespace
}  // namespace quorvel::shell
