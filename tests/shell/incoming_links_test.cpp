// The hand-off folder between a second launch and the running browser: the address rule, the writer and
// the reader's passes, with the reader's faults mended (a failed deletion loses nothing, a missing folder
// is made again) and owner-only modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "shell/core/context.h"
#include "shell/core/incoming_links.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
namespace {
namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(IncomingLinks, AddressRule) {
  struct Case {
    std::string address;
    bool ok;
  } cases[] = {
      {"https://example.com/", true},
      {"HTTP://EXAMPLE.COM", true},
      {"http://a?b", true},
      {"ftp://example.com/", false},
      {"https:///path", false},
      {"https://?q", false},
      {"https://exa mple.com/", false},
      {"https://example.com/\n", false},
      {"https://example.com/\xc2\xa0", false},
      {"https://example.com/\xc2\x80", false},
      {"example.com", false},
      {"https://" + std::string(16'384 - 8, 'a'), true},
      {"https://" + std::string(16'385 - 8, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_incoming_link(c.address), c.ok) << c.address.substr(0, 40);
}

TEST(IncomingLinks, WriterMakesPrivateFilesInNameOrder) {
  test::TempDir dir;
  auto folder = dir.path() / "profile" / "incoming-links";
  EXPECT_EQ(hand_off_incoming_link(folder, "ftp://x/").error().message, "Expected an HTTP or HTTPS link");
  EXPECT_FALSE(fs::exists(folder)) << "a refused address writes nothing";
  ASSERT_TRUE(hand_off_incoming_link(folder, "https://one.test/"));
  ASSERT_TRUE(hand_off_incoming_link(folder, ""));
  ASSERT_TRUE(hand_off_incoming_link(folder, "https://two.test/"));
  struct stat st{};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<fs::path> files{fs::directory_iterator(folder), fs::directory_iterator()};
  ASSERT_EQ(files.size(), 3u);
  for (const auto& f : files) {
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
    EXPECT_EQ(f.extension(), ".url");
  }
  DrainState state;
  auto links = drain_incoming_links(folder, state);
  ASSERT_TRUE(links);
  EXPECT_EQ(*links, (std::vector<std::string>{"https://one.test/", "", "https://two.test/"}));
  EXPECT_TRUE(fs::is_empty(folder));
  // Names: 39 zero-padded digits, the process id; two writers in one nanosecond differ by it.
  EXPECT_EQ(incoming_link_stem(5, 77), std::string(38, '0') + "5-77");
  EXPECT_NE(incoming_link_stem(5, 77), incoming_link_stem(5, 78));
}

TEST(IncomingLinks, ReaderSkipsWhatIsNotAHandOffAndBoundsAPass) {
  test::TempDir dir;
  auto folder = dir.path();
  write(folder / "a.tmp", "https://tmp.test/");
  write(folder / ".url", "https://dot.test/");
  fs::create_directory(folder / "d.url");
  fs::create_symlink(folder / "a.tmp", folder / "link.url");
  write(folder / "b.url", "https://x.test/\n");               // a line end: refused, deleted
  write(folder / "c.url", std::string(16'385, 'a'));          // too large: deleted unread
  write(folder / "e.url", "\xff\xfe");                        // not UTF-8
  for (int i = 0; i < 65; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%03d.url", i);
    write(folder / name, "https://n" + std::to_string(i) + ".test/");
  }
  DrainState state;
  auto first = drain_incoming_links(folder, state);
  ASSERT_TRUE(first);
  // b, c and e count among the 64 of this pass: 61 f-files open now, 4 later.
  EXPECT_EQ(first->size(), 61u);
  EXPECT_EQ(first->front(), "https://n0.test/");
  auto second = drain_incoming_links(folder, state);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), 4u);
  EXPECT_EQ(second->back(), "https://n64.test/");
  for (const char* kept : {"a.tmp", ".url", "d.url", "link.url"}) EXPECT_TRUE(fs::exists(fs::symlink_status(folder / kept))) << kept;
}

TEST(IncomingLinks, FailedDeletionKeepsTheGatheredLinksAndAMissingFolderIsMadeAgain) {
  test::TempDir dir;
  auto folder = dir.path() / "links";
  ASSERT_TRUE(make_private_folder(folder));
  write(folder / "1.url", "https://first.test/");
  write(folder / "2.url", "https://stuck.test/");
  write(folder / "3.url", "https://third.test/");
  DrainState state;
  state.remove_file = [](const char* path) {
    if (std::string_view(path).ends_with("/2.url")) {
      errno = EACCES;
      return -1;
    }
    return ::unlink(path);
  };
  testing::internal::CaptureStderr();
  auto links = drain_incoming_links(folder, state);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(links);
  // Both deleted files still open; the stuck one is neither opened nor does it stop the pass.
  EXPECT_EQ(*links, (std::vector<std::string>{"https://first.test/", "https://third.test/"}));
  EXPECT_EQ(err, "could not receive browser link: " + (folder / "2.url").string() + ": Permission denied\n");
  write(folder / "4.url", "https://later.test/");
  testing::internal::CaptureStderr();
  auto later = drain_incoming_links(folder, state);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "reported once";
  ASSERT_TRUE(later);
  EXPECT_EQ(*later, (std::vector<std::string>{"https://later.test/"})) << "later hand-offs still arrive";
  EXPECT_TRUE(fs::exists(folder / "2.url"));

  fs::remove_all(folder);
  testing::internal::CaptureStderr();
  auto again = drain_incoming_links(folder, state);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_TRUE(fs::is_directory(folder)) << "the folder is made again instead of an error every pass";
}

}  // namespace
}  // namespace quorvel::shell

namespace quorvel::shell {
namespace {

TEST(HandedLinks, OnlyTheUsersOwnBrowserOpensThemItself) {
  struct Case {
    LinkTarget target;
    bool here;
  } cases[] = {
      {{false, false, false}, true},
      {{true, false, false}, false},
      {{false, true, false}, false},
      {{false, false, true}, false},
      {{true, true, true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opens_links_here(c.target), c.here)
        << c.target.headless << c.target.isolated_agent_profile << c.target.named_profile;
  }
}

TEST(HandedLinks, TheProgramStartsAgainWithTheLinkAsItsOnlyArgument) {
  test::TempDir dir;
  fs::path program = dir.path() / "browser";
  fs::path out = dir.path() / "args";
  write(program, "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > " + out.string() + ".tmp && mv " + out.string() + ".tmp " +
                     out.string() + "\n");
  fs::permissions(program, fs::perms::owner_all);
  const std::string link = "https://example.com/a b?c=$HOME;d";
  ASSERT_TRUE(hand_link_to_own_browser(link, program));
  // The started program writes what it was given and ends; its file appears whole.
  while (!fs::exists(out)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(args, "1|" + link + "|") << "one argument, passed as it is, never through a shell";

  auto missing = hand_link_to_own_browser(link, dir.path() / "none");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().to_string().find("could not start"), std::string::npos) << missing.error().to_string();
}

// A handed-over web address opens in a new tab of Personal, which is shown first when another instance
// is on screen; other addresses are ignored and an empty link only brings the window forward.
TEST(HandedLinks, AWebLinkOpensInPersonalInFrontOfAnotherInstance) {
  BrowserContext ctx;
  add_parked_instance(ctx, 3);
  ASSERT_TRUE(switch_instance(ctx, 3));
  ctx.visible_instance = 3;
  std::vector<std::pair<uint64_t, std::string>> opened;
  int shown = 0;
  ctx.open_link = [&](BrowserContext& c, const std::string& url) {
    opened.emplace_back(c.current_instance, url);
    return true;
  };
  ctx.show_window = [&] { ++shown; };
  open_handed_links(ctx, {"mailto:someone@example.com", "file:///etc/passwd", "", "https://example.com/a"});
  EXPECT_EQ(opened, (std::vector<std::pair<uint64_t, std::string>>{{0, "https://example.com/a"}}));
  EXPECT_EQ(ctx.visible_instance, 0u) << "Personal is shown";
  EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace quorvel::shell
