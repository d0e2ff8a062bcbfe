#include "library/download_tracker.h"

#include <sys/xattr.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "chrome/download_names.h"
#include "library/fixture.h"

namespace quorvel::library {
namespace {

using base::json;

TEST(DownloadItems, DisplayAddressHostAndRisk) {
  const std::vector<std::pair<std::string, std::string>> display = {
      {"https://user:pw@Files.Example.com:443/a/b.zip?token=1#x", "https://files.example.com/a/b.zip"},
      {"http://example.com:8080/x", "http://example.com:8080/x"},
      {"blob:https://example.com/550e8400-e29b-41d4-a716-446655440000", "blob:https://example.com"},
      {"blob:null/abc", "blob:"},
      {"data:text/plain,hello", "data:"},
      {"ftp://example.com/f", "ftp:"},
      {"not an address", ""},
  };
  for (const auto& [in, out] : display) EXPECT_EQ(download_display_url(in), out) << in;
  EXPECT_EQ(download_host("blob:https://Example.com"), "example.com");
  EXPECT_EQ(download_host("data:"), "");

  const std::vector<std::pair<std::string, bool>> risky = {
      {"Setup.EXE. ", true}, {"script.Command", true}, {"archive.tar.gz", false}, {"exe", false},
      {".sh", false},        {"tool.AppImage", true},  {"app.desktop", true},     {"pkg.deb", true},
      {"pkg.rpm", true},     {"installer.run", true},  {"notes.txt", false},      {"x.abcdefghijklmnop", false},
  };
  for (const auto& [name, want] : risky) EXPECT_EQ(is_risky_download(name), want) << name;

  auto value = quarantine_value(1'700'000'000'000);
  ASSERT_TRUE(value.has_value());
  ASSERT_EQ(value->size(), 5u + 8u + 9u + 36u);
  EXPECT_EQ(value->substr(0, 22), "0081;6553f100;Quorvel;");
  EXPECT_EQ((*value)[22 + 14], '4');  // version 4
  EXPECT_EQ(value->find_first_of("abcdef", 22), std::string::npos);
  EXPECT_EQ(quarantine_value(-5)->substr(0, 14), "0081;00000000;");
}

class Downloads : public ::testing::Test {
 protected:
  Downloads() {
    host.db = &profile.db;
    folder = profile.dir.path() / "Downloads";
    std::filesystem::create_directories(folder);
  }
  std::string file(const std::string& name, bool create = true) {
    auto p = (folder / name).string();
    if (create) std::ofstream(p) << "bytes";
    return p;
  }
  void start(const std::string& url, const std::string& dest, DownloadKey key, bool is_private = false) {
    tracker->on_download_started(DownloadStart{1, url, dest, is_private, key});
  }
  void finish(const std::string& url, const std::string& dest, DownloadKey key, bool ok = true) {
    tracker->on_download_finished(DownloadFinish{1, url, dest, ok, key});
  }
  std::string row_states() { return profile.text("SELECT group_concat(state, ',') FROM (SELECT state FROM downloads ORDER BY id)"); }
  std::vector<json> items() {
    std::vector<json> out;
    for (const auto& m : host.sent) {
      if (m["type"] == "downloads.item") out.push_back(m);
    }
    return out;
  }

  test::Profile profile;
  test::FakeHost host;
  std::filesystem::path folder;
  std::shared_ptr<DownloadTracker> tracker = DownloadTracker::create(host);
};

TEST_F(Downloads, FinishBeforeAndAfterTheInsertAnswer) {
  std::string a = file("a.zip");
  std::string b = file("b.zip");
  start("https://x.test/a.zip", a, 11);
  finish("https://x.test/a.zip", a, 11);  // before the row exists
  EXPECT_FALSE(tracker->any_download_in_progress());
  profile.settle();
  auto seen = items();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["item"]["id"], -1);
  EXPECT_EQ(seen[1]["item"]["state"], "completed");
  EXPECT_EQ(seen[2]["replaces"], -1);
  EXPECT_GT(seen[2]["item"]["id"].get<int64_t>(), 0);
  EXPECT_EQ(row_states(), "completed");

  start("https://x.test/b.zip", b, 12);
  profile.settle();  // the row exists first
  EXPECT_TRUE(tracker->any_download_in_progress());
  finish("https://x.test/b.zip", b, 12, false);
  profile.settle();
  EXPECT_EQ(row_states(), "completed,failed");
  EXPECT_EQ(host.sent.back(), json({{"type", "toast"}, {"text", "Couldn't download b.zip"}, {"level", "error"}}));
  EXPECT_EQ(profile.text("SELECT url FROM downloads ORDER BY id LIMIT 1"), "https://x.test/a.zip");
}

TEST_F(Downloads, TwoDownloadsOfOneAddressEachCompleteTheirOwn) {
  std::string first = file("same.bin");
  std::string second = file("same (1).bin");
  start("https://x.test/same.bin", first, 21);
  start("https://x.test/same.bin", second, 22);
  profile.settle();
  finish("https://x.test/same.bin", first, 21);  // the older one ends first
  ASSERT_EQ(tracker->entries().size(), 2u);
  EXPECT_EQ(tracker->entries()[0].item.state, "completed");
  EXPECT_EQ(tracker->entries()[1].item.state, "in_progress");
  EXPECT_TRUE(tracker->any_download_in_progress());
  // The host's finish after its failure report is the same completion, not another download's.
  finish("https://x.test/same.bin", second, 22, false);
  finish("https://x.test/same.bin", second, 22, true);
  EXPECT_EQ(tracker->entries()[1].item.state, "failed");
  EXPECT_FALSE(tracker->any_download_in_progress());

  testing::internal::CaptureStderr();
  finish("https://x.test/other", "", 99);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "a download finished that Quorvel did not see start\n");
  // Without an identity the address is matched, newest first.
  start("https://x.test/k", file("k1"), 0);
  start("https://x.test/k", file("k2"), 0);
  finish("https://x.test/k", (folder / "k2").string(), 0);
  EXPECT_EQ(tracker->entries()[3].item.state, "completed");
  EXPECT_EQ(tracker->entries()[2].item.state, "in_progress");
}

TEST_F(Downloads, PrivateDownloadsStayInMemoryAndAreMarkedWithoutOrigin) {
  std::string p = file("private.pdf");
  start("https://secret.test/private.pdf", p, 31, true);
  EXPECT_TRUE(tracker->any_download_in_progress());
  finish("https://secret.test/private.pdf", p, 31);
  profile.settle();
  EXPECT_EQ(profile.count("SELECT count(*) FROM downloads"), 0);
  EXPECT_EQ(tracker->entries()[0].item.id, -1);
  char buf[256];
  ssize_t n = lgetxattr(p.c_str(), kQuarantineAttribute, buf, sizeof buf);
  ASSERT_GT(n, 0) << "user.* attributes on " << p;
  EXPECT_EQ(std::string(buf, 5), "0081;");
  EXPECT_LT(lgetxattr(p.c_str(), kOriginAttribute, buf, sizeof buf), 0);

  std::string o = file("ordinary.pdf");
  start("https://user:pw@public.test/ordinary.pdf?q=1", o, 32);
  finish("https://user:pw@public.test/ordinary.pdf?q=1", o, 32);
  n = lgetxattr(o.c_str(), kOriginAttribute, buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "https://public.test/ordinary.pdf");
}

TEST_F(Downloads, AnExistingMarkIsKeptAndAFailedWriteIsOneLine) {
  std::string p = file("marked.txt");
  ASSERT_EQ(lsetxattr(p.c_str(), kQuarantineAttribute, "old", 3, 0), 0);
  start("https://x.test/marked.txt", p, 41);
  finish("https://x.test/marked.txt", p, 41);
  char buf[64];
  ssize_t n = lgetxattr(p.c_str(), kQuarantineAttribute, buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), "old");

  XattrCalls refusing{[](const char*, const char*, void*, size_t) -> ssize_t {
                        errno = ENOTSUP;
                        return -1;
                      },
                      [](const char*, const char*, const void*, size_t) {
                        errno = ENOTSUP;
                        return -1;
                      }};
  auto refused = DownloadTracker::create(host, refusing);
  std::string q = file("q.txt");
  refused->on_download_started(DownloadStart{1, "https://x.test/q.txt", q, false, 42});
  testing::internal::CaptureStderr();
  refused->on_download_finished(DownloadFinish{1, "https://x.test/q.txt", q, true, 42});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "could not mark a download as from the internet: setting the quarantine attribute: " +
                base::errno_text(ENOTSUP) + "\n");
  EXPECT_EQ(refused->entries()[0].item.state, "completed");
}

TEST_F(Downloads, EntryCapAndRowsOfRemovedEntries) {
  host.db = nullptr;  // memory only
  for (int i = 0; i < 200; ++i) start("https://x.test/" + std::to_string(i), file("f" + std::to_string(i), false), 100 + i);
  EXPECT_EQ(tracker->entries().size(), 200u);
  start("https://x.test/200", file("f200", false), 300);  // all running: the oldest goes
  EXPECT_EQ(tracker->entries().size(), 200u);
  EXPECT_EQ(tracker->entries().front().url, "https://x.test/1");
  finish("https://x.test/150", file("f150", false), 250);
  start("https://x.test/201", file("f201", false), 301);  // the oldest finished one goes instead
  EXPECT_EQ(tracker->entries().front().url, "https://x.test/1");
  for (const auto& e : tracker->entries()) EXPECT_NE(e.url, "https://x.test/150");

  // A row whose entry was cleared before the insert answered is deleted.
  host.db = &profile.db;
  start("https://x.test/gone", file("gone"), 400);
  finish("https://x.test/gone", file("gone"), 400);
  tracker->keep_in_progress_entries();
  profile.settle();
  EXPECT_EQ(profile.count("SELECT count(*) FROM downloads"), 0);
}

}  // namespace
}  // namespace quorvel::library
