// Display numbers for our own X servers: a number is never given twice while its holder (or the server that
// inherited its lock) lives, a number an X server already uses is passed over, and a link planted at a lock
// file's name is never followed.
#include "platform/x_display_slot.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

namespace fs = std::filesystem;

// Near the end of the range, where the servers of tests running beside this one (which take the lowest free
// numbers) do not reach.
constexpr int kFarAfter = kFirstPrivateDisplay + kPrivateDisplays - 100;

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

TEST(XDisplaySlot, NumbersInUseOrBehindALinkArePassedOver) {
  auto probe = XDisplaySlot::reserve_after(kFarAfter);
  ASSERT_TRUE(probe);
  int n = probe->number();
  probe->release();
  struct Case {
    const char* name;
    fs::path planted;
    bool link;
  } cases[] = {
      {"an X server's lock file", "/tmp/.X" + std::to_string(n) + "-lock", false},
      {"an X server's socket", "/tmp/.X11-unix/X" + std::to_string(n), false},
      {"a link at the lock file's name", "/tmp/.quorvel-display-" + std::to_string(n) + ".lock", true},
  };
  fs::create_directories("/tmp/.X11-unix");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::path target = fs::temp_directory_path() / ("quorvel-slot-target-" + std::to_string(getpid()));
    if (c.link) {
      fs::remove(c.planted, ec);
      fs::create_symlink(target, c.planted);
    } else {
      std::ofstream(c.planted) << "planted";
    }
    auto slot = XDisplaySlot::reserve_after(n - 1);
    fs::remove(c.planted, ec);
    ASSERT_TRUE(slot);
    EXPECT_NE(slot->number(), n);
    EXPECT_FALSE(fs::exists(target)) << "the link was followed";
    fs::remove(target, ec);
  }
}

}  // namespace
}  // namespace quorvel::platform
