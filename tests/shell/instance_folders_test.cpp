// Removal of a deleted instance's folders on real folders: both roots, the same root twice, a missing
// folder, instance 0, and symbolic links that must not be followed.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/instance_folders.h"
#include "shell/routing.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void make_tree(const fs::path& root, int64_t instance) {
  fs::create_directories(instance_folder(root, instance) / "WebsiteData" / "deep");
  std::ofstream(instance_folder(root, instance) / "WebsiteData" / "deep" / "cookies") << "x";
}

// Runs the worker on its thread and the posted task as the main loop would; the outcome it delivered.
std::vector<InstanceFoldersRemoved> run_worker(InstanceFolderRemoval input) {
  auto [tx, rx] = base::make_channel<BrowserEvent>();
  BrowserContext ctx;
  std::vector<InstanceFoldersRemoved> seen;
  input.proxy = EventProxy(std::move(tx), std::make_shared<LoopWaker>(), 0);
  input.done = [&](BrowserContext&, InstanceFoldersRemoved r) { seen.push_back(std::move(r)); };
  start_instance_folder_removal(std::move(input));
  if (auto e = rx.recv_for(10s)) route_user_event(ctx, std::move(*e));
  EXPECT_FALSE(rx.recv_for(50ms)) << "exactly one outcome";
  return seen;
}

TEST(InstanceFolders, BothRootsRemovedAndOutcomePostedOnce) {
  test::TempDir a, b;
  make_tree(a.path(), 3);
  make_tree(b.path(), 3);
  make_tree(a.path(), 4);
  auto seen = run_worker({{}, a.path(), b.path(), 3, std::nullopt, base::json{{"id", "del-1"}}, {}});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].error);
  EXPECT_EQ(seen[0].deletion, (base::json{{"id", "del-1"}}));
  EXPECT_EQ(seen[0].instance, 3);
  EXPECT_FALSE(fs::exists(instance_folder(a.path(), 3)));
  EXPECT_FALSE(fs::exists(instance_folder(b.path(), 3)));
  EXPECT_TRUE(fs::exists(instance_folder(a.path(), 4))) << "another instance's folder stays";
}

TEST(InstanceFolders, EdgeCases) {
  test::TempDir a;
  make_tree(a.path(), 2);
  // The same root twice, once with a trailing separator: removed once, no error.
  EXPECT_EQ(remove_instance_folders_now({{}, a.path(), fs::path(a.path().string() + "/"), 2, std::nullopt, {}, {}}),
            std::nullopt);
  EXPECT_FALSE(fs::exists(instance_folder(a.path(), 2)));
  // Already gone.
  EXPECT_EQ(remove_instance_folders_now({{}, a.path(), a.path() / "other", 2, std::nullopt, {}, {}}), std::nullopt);
  // Personal, and a negative number: nothing removed.
  make_tree(a.path(), 0);
  for (int64_t n : {0, -1}) {
    auto seen = run_worker({{}, a.path(), a.path(), n, std::nullopt, {}, {}});
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].error, "Personal cannot be deleted");
  }
  EXPECT_TRUE(fs::exists(instance_folder(a.path(), 0)));
  // An earlier step's error is passed on and nothing is touched.
  make_tree(a.path(), 5);
  EXPECT_EQ(remove_instance_folders_now({{}, a.path(), a.path(), 5, "store busy", {}, {}}), "store busy");
  EXPECT_TRUE(fs::exists(instance_folder(a.path(), 5)));
  EXPECT_TRUE(same_root("/x/y/", "/x//y"));
  EXPECT_FALSE(same_root("/x/y", "/x/z"));
}

TEST(InstanceFolders, SymbolicLinksAreNotFollowed) {
  test::TempDir a, outside;
  std::ofstream(outside.path() / "keep.txt") << "keep";
  fs::create_directories(outside.path() / "dir");
  std::ofstream(outside.path() / "dir" / "inner.txt") << "keep";
  make_tree(a.path(), 7);
  fs::create_directory_symlink(outside.path() / "dir", instance_folder(a.path(), 7) / "link-to-dir");
  fs::create_symlink(outside.path() / "keep.txt", instance_folder(a.path(), 7) / "link-to-file");
  // The instance folder itself a link elsewhere (second root): the link goes, the target stays.
  test::TempDir b;
  fs::create_directories(b.path() / "instances");
  fs::create_directory_symlink(outside.path(), instance_folder(b.path(), 7));
  EXPECT_EQ(remove_instance_folders_now({{}, a.path(), b.path(), 7, std::nullopt, {}, {}}), std::nullopt);
  EXPECT_FALSE(fs::exists(instance_folder(a.path(), 7)));
  EXPECT_FALSE(fs::is_symlink(instance_folder(b.path(), 7)));
  EXPECT_TRUE(fs::exists(outside.path() / "keep.txt"));
  EXPECT_TRUE(fs::exists(outside.path() / "dir" / "inner.txt"));
}

TEST(InstanceFolders, FailureBecomesTheErrorText) {
  // "instances" is a plain file: removing below it fails for every user, and the second root is not tried.
  test::TempDir a, b;
  std::ofstream(a.path() / "instances") << "x";
  make_tree(b.path(), 8);
  auto blocked = remove_instance_folders_now({{}, a.path(), b.path(), 8, std::nullopt, {}, {}});
  ASSERT_TRUE(blocked);
  EXPECT_NE(blocked->find("could not remove"), std::string::npos) << *blocked;
  EXPECT_TRUE(fs::exists(instance_folder(b.path(), 8)));

  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  make_tree(a.path(), 8);
  fs::permissions(instance_folder(a.path(), 8) / "WebsiteData", fs::perms::owner_read | fs::perms::owner_exec);
  auto error = remove_instance_folders_now({{}, a.path(), a.path(), 8, std::nullopt, {}, {}});
  fs::permissions(instance_folder(a.path(), 8) / "WebsiteData", fs::perms::owner_all);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("could not remove"), std::string::npos) << *error;
}

}  // namespace
}  // namespace quorvel::shell
