// Display numbers for our own X servers: a number is never given twice while its holder (or the server that
// inherited its lock) lives, a number an X server already uses is passed over, one a killed server left its
// socket file on is taken back, and a link planted at a lock file's name is never followed.
#include "platform/x_display_slot.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <filesystem>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Near the end of the range, where the servers of tests running beside this one (which take the lowest free
// numbers) do not reach; each test of this file has a stretch of its own there, since ctest runs them at once.
constexpr int kFarAfter = kLastPrivateDisplay - 100;
constexpr int kPlantedAfter = kFarAfter + 30;
constexpr int kTakenBackAfter = kFarAfter + 60;
constexpr int kForeignAfter = kFarAfter + 80;

TEST(XDisplaySlot, ANumberIsHeldUntilEveryHolderHasLetGo) {
  auto lowest = XDisplaySlot::reserve_after();
  ASSERT_TRUE(lowest) << lowest.error().to_string();
  EXPECT_GE(lowest->number(), kFirstPrivateDisplay);
  auto first = XDisplaySlot::reserve_after(kFarAfter);
  ASSERT_TRUE(first) << first.error().to_string();
  // Held here: another reservation (another open file, as another process's would be) passes over it.
  auto second = XDisplaySlot::reserve_after(first->number() - 1);
  ASSERT_TRUE(second);
  EXPECT_GT(second->number(), first->number());

  // A child that inherited the lock (as a server does) keeps the number after this process lets go.
  int number = first->number();
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  if (child == 0) {
    char c;
    (void)!read(go[0], &c, 1);
    _exit(0);
  }
  first->release();
  auto while_child = XDisplaySlot::reserve_after(number - 1);
  ASSERT_TRUE(while_child);
  EXPECT_NE(while_child->number(), number);
  while_child->release();
  (void)!write(go[1], "x", 1);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  close(go[0]);
  close(go[1]);
  auto after_child = XDisplaySlot::reserve_after(number - 1);
  ASSERT_TRUE(after_child);
  EXPECT_EQ(after_child->number(), number);
}

// A free number after `after`, or -1.
int free_far_number(int after) {
  auto probe = XDisplaySlot::reserve_after(after);
  return probe ? probe->number() : -1;
}

// A Unix socket bound at `path` (abstract when it starts with '\0'); listening, like a live server's, or left
// bound and closed, like the file a killed server leaves. Gives the descriptor, or -1 once closed.
int bind_socket(const std::string& path, bool listening) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] ? 1 : 0));
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), length), 0) << std::strerror(errno);
  if (listening) {
    EXPECT_EQ(listen(fd, 4), 0);
    return fd;
  }
  close(fd);
  return -1;
}

TEST(XDisplaySlot, NumbersInUseOrBehindALinkArePassedOver) {
  int n = free_far_number(kPlantedAfter);
  ASSERT_GT(n, kPlantedAfter);
  std::string socket_path = "/tmp/.X11-unix/X" + std::to_string(n);
  enum class Plant { File, Link, Listening, ListeningAbstract };
  struct Case {
    const char* name;
    fs::path planted;
    Plant plant;
  } cases[] = {
      {"a server listening on the socket file", socket_path, Plant::Listening},
      {"a server listening on the abstract name only", socket_path, Plant::ListeningAbstract},
      {"a link at the lock file's name", "/tmp/.quorvel-display-" + std::to_string(n) + ".lock", Plant::Link},
  };
  fs::create_directories("/tmp/.X11-unix");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::path target = fs::temp_directory_path() / ("quorvel-slot-target-" + std::to_string(getpid()));
    int listener = -1;
    fs::remove(c.planted, ec);
    switch (c.plant) {
      case Plant::File: std::ofstream(c.planted) << "planted"; break;
      case Plant::Link: fs::create_symlink(target, c.planted); break;
      case Plant::Listening: listener = bind_socket(socket_path, true); break;
      case Plant::ListeningAbstract: listener = bind_socket(std::string(1, '\0') + socket_path, true); break;
    }
    auto slot = XDisplaySlot::reserve_after(n - 1);
    bool socket_kept = c.plant != Plant::Listening || fs::is_socket(socket_path);
    if (listener >= 0) close(listener);
    fs::remove(c.planted, ec);
    ASSERT_TRUE(slot);
    EXPECT_NE(slot->number(), n);
    EXPECT_TRUE(socket_kept) << "a live server's socket file was removed";
    EXPECT_FALSE(fs::exists(target)) << "the link was followed";
    fs::remove(target, ec);
  }
}

// Runs `work` in a child process as the user nobody; its exit status.
int as_nobody(const std::function<int()>& work) {
  pid_t child = fork();
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(120);
    _exit(work());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 121;
}

// Any local user can leave empty X lock files in /tmp. Another user's lock with nothing answering passes a
// number over only for a process that the X server could not replace it for (not root); a lock of the
// process's own user, or any lock for root, is no reason to pass a number over (the server replaces a stale
// lock itself). Once no number is left, the error names the first file of each kind that was in the way:
// an X lock, a lock file of ours nobody may open, a socket file nobody may remove.
TEST(XDisplaySlot, AnotherUsersFilesArePassedOverOnlyWhereTheyBlockAndAreNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
  int n = free_far_number(kForeignAfter);
  ASSERT_GT(n, kForeignAfter);
  constexpr int kStretch = 12;
  const int end = n + kStretch;
  constexpr uid_t kOtherUser = 4321;
  auto plant = [](const std::string& path, uid_t owner) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    EXPECT_GE(fd, 0) << path;
    EXPECT_EQ(fchown(fd, owner, owner), 0) << path;
    ::close(fd);
  };
  auto x_lock = [](int m) { return "/tmp/.X" + std::to_string(m) + "-lock"; };
  auto our_lock = [](int m) { return "/tmp/.quorvel-display-" + std::to_string(m) + ".lock"; };
  auto socket_file = [](int m) { return "/tmp/.X11-unix/X" + std::to_string(m); };
  // The planted files go, and the reservation locks nobody made (root could not open them again).
  auto unplant = [&] {
    for (int m = n; m < end; ++m) {
      ::unlink(x_lock(m).c_str());
      ::unlink(socket_file(m).c_str());
      struct stat st;
      if (lstat(our_lock(m).c_str(), &st) == 0 && st.st_uid != 0) ::unlink(our_lock(m).c_str());
    }
  };
  fs::create_directories("/tmp/.X11-unix");
  plant(x_lock(n), kOtherUser);
  plant(x_lock(n + 1), kOtherUser);
  // Root: the foreign lock is no obstacle.
  {
    auto slot = XDisplaySlot::reserve_after(n - 1, end - 1);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->number(), n);
  }
  // nobody: passed over to the first number without one; a lock of nobody's own is not in its way.
  plant(x_lock(n + 2), 65534);
  EXPECT_EQ(as_nobody([&] {
              auto slot = XDisplaySlot::reserve_after(n - 1, end - 1);
              return slot ? slot->number() - n : 100;
            }),
            2);
  // Every number left holds another user's file of one kind or another: the error says whose and where.
  ::unlink(x_lock(n + 2).c_str());
  ::unlink(our_lock(n + 2).c_str());
  for (int m = n + 2; m < end; ++m) {
    if (m % 3 == 0) plant(x_lock(m), kOtherUser);
    if (m % 3 == 1) plant(our_lock(m), kOtherUser);
    if (m % 3 == 2) plant(socket_file(m), kOtherUser);
  }
  auto first_of = [&](int kind) {
    int m = n + 2;
    while (m % 3 != kind) ++m;
    return m;
  };
  const std::string named[] = {
      "no free X display number (/tmp/.X" + std::to_string(n) + "-lock belongs to user 4321 and no server answers there; ",
      our_lock(first_of(1)) + " could not be opened: Permission denied (it belongs to user 4321); ",
      socket_file(first_of(2)) + " could not be removed: ",
      "(it belongs to user 4321))",
  };
  for (const std::string& text : named) {
    SCOPED_TRACE(text);
    EXPECT_EQ(as_nobody([&] {
                auto slot = XDisplaySlot::reserve_after(n - 1, end - 1);
                if (slot) return 100;
                return slot.error().message.find(text) != std::string::npos ? 0 : 101;
              }),
              0);
  }
  unplant();
}

// A killed server leaves its socket file, which nothing answers: the number is taken again and the file goes.
// Left standing, such files used up every number in a long test run.
TEST(XDisplaySlot, ASocketFileNothingAnswersIsTakenBack) {
  int n = free_far_number(kTakenBackAfter);
  ASSERT_GT(n, kTakenBackAfter);
  std::string socket_path = "/tmp/.X11-unix/X" + std::to_string(n);
  fs::create_directories("/tmp/.X11-unix");
  bind_socket(socket_path, false);
  ASSERT_TRUE(fs::is_socket(socket_path));
  auto slot = XDisplaySlot::reserve_after(n - 1);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->number(), n);
  EXPECT_FALSE(fs::exists(socket_path));
}

}  // namespace
}  // namespace quorvel::platform
