#include "library/downloads_panel.h"

#include <fstream>

#include <gtest/gtest.h>

#include "library/fixture.h"

namespace quorvel::library {
namespace {

using base::json;

class FakeLauncher : public FileLauncher {
 public:
  base::Status open_file(const std::string& path) override {
    opened.push_back(path);
    if (fail) return base::fail("no handler");
    return {};
  }
  void reveal_file(const std::string& path, RevealDone done) override {
    revealed.push_back(path);
    if (fail) return done(std::unexpected(base::Error("no file manager").wrapped("opening the folder")));
    done({});
  }
  std::vector<std::string> opened, revealed;
  bool fail = false;
};

class DownloadsCommands : public ::testing::Test {
 protected:
  DownloadsCommands() { host.db = &profile.db; }
  std::string file(const std::string& name) {
    auto p = (profile.dir.path() / name).string();
    std::ofstream(p) << "x";
    return p;
  }
  void run(json cmd) {
    host.sent.clear();
    panel->handle_downloads_command(cmd);
    profile.settle();
  }
  // A finished, stored download; returns its row id.
  int64_t stored(const std::string& name, DownloadKey key) {
    std::string p = file(name);
    tracker->on_download_started(DownloadStart{1, "https://x.test/" + name, p, false, key});
    tracker->on_download_finished(DownloadFinish{1, "https://x.test/" + name, p, true, key});
    profile.settle();
    return tracker->entries().back().item.id;
  }
  json toast(std::string text, std::string level) { return {{"type", "toast"}, {"text", text}, {"level", level}}; }

  test::Profile profile;
  test::FakeHost host;
  FakeLauncher launcher;
  std::shared_ptr<DownloadTracker> tracker = DownloadTracker::create(host);
  std::shared_ptr<DownloadsPanel> panel = DownloadsPanel::create(host, *tracker, launcher);
};

TEST_F(DownloadsCommands, ListMergesRowsWithLiveEntries) {
  int64_t a = stored("a.zip", 1);
  ASSERT_GT(a, 0);
  host.wall_ms += 10;
  tracker->on_download_started(DownloadStart{1, "https://p.test/p.bin", file("p.bin"), true, 2});
  run({{"cmd", "downloads.list"}, {"req", 7}});
  ASSERT_EQ(host.sent.size(), 1u);
  json list = host.sent[0];
  EXPECT_EQ(list["req"], 7);
  ASSERT_EQ(list["items"].size(), 2u);
  EXPECT_EQ(list["items"][0]["private"], true);
  EXPECT_LT(list["items"][0]["id"].get<int64_t>(), 0);
  EXPECT_EQ(list["items"][1]["id"], a);
  EXPECT_EQ(list["items"][1]["exists"], true);
  run({{"cmd", "downloads.list"}});
  EXPECT_TRUE(host.sent[0]["req"].is_null());

  // A stored entry the table did not return stays out; a live one replaces its row.
  std::vector<DownloadEntry> entries(2);
  entries[0].item.id = 5;
  entries[0].row_id = 5;
  entries[0].item.state = "completed";
  entries[1].item.id = 9;
  entries[1].row_id = 9;
  entries[1].item.state = "in_progress";
  DownloadItem row;
  row.id = 9;
  row.state = "in_progress_stale";
  auto merged = merge_download_lists({row}, entries);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].state, "in_progress");
}

TEST_F(DownloadsCommands, OpenChecksInOrder) {
  int64_t risky = stored("tool.sh", 1);
  int64_t plain = stored("doc.pdf", 2);
  std::string running = file("run.iso");
  tracker->on_download_started(DownloadStart{1, "https://x.test/run.iso", running, false, 3});
  profile.settle();
  int64_t running_id = tracker->entries().back().item.id;

  run({{"cmd", "downloads.open"}, {"id", risky}});
  EXPECT_EQ(host.sent, std::vector<json>{toast("Confirm before opening this file.", "info")});
  run({{"cmd", "downloads.open"}, {"id", risky}, {"confirm_risky", true}});
  EXPECT_TRUE(host.sent.empty());
  run({{"cmd", "downloads.open"}, {"id", running_id}, {"confirm_risky", true}});
  EXPECT_EQ(host.sent, std::vector<json>{toast("This download hasn't finished.", "info")});
  std::filesystem::remove(profile.dir.path() / "doc.pdf");
  run({{"cmd", "downloads.open"}, {"id", plain}});
  EXPECT_EQ(host.sent, std::vector<json>{toast("The file was moved or deleted.", "info")});
  run({{"cmd", "downloads.reveal"}, {"id", plain}});
  EXPECT_EQ(host.sent, std::vector<json>{toast("The file was moved or deleted.", "info")});
  run({{"cmd", "downloads.reveal"}, {"id", running_id}});  // a running download's file can be shown
  EXPECT_TRUE(host.sent.empty());
  run({{"cmd", "downloads.open"}, {"id", -99}});
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(launcher.opened, std::vector<std::string>{(profile.dir.path() / "tool.sh").string()});
  EXPECT_EQ(launcher.revealed, std::vector<std::string>{running});

  // A stored download this run no longer holds is read from its row.
  tracker->keep_in_progress_entries();
  launcher.fail = true;
  testing::internal::CaptureStderr();
  run({{"cmd", "downloads.open"}, {"id", risky}, {"confirm_risky", true}});
  run({{"cmd", "downloads.reveal"}, {"id", risky}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "could not open a download: no handler\n"
            "could not show a download in its folder: opening the folder: no file manager\n");
  EXPECT_EQ(launcher.opened.size(), 2u);
}

// A download this run no longer holds is revealed from its row; a row deleted meanwhile (another window
// cleared the list) does nothing at all, and a failed read is one line.
TEST_F(DownloadsCommands, RevealFromTheRowAndADeletedRowDoesNothing) {
  int64_t kept = stored("kept.pdf", 1);
  int64_t gone = stored("gone.pdf", 2);
  tracker->keep_in_progress_entries();
  store::delete_download_job(profile.db, gone);
  profile.settle();
  testing::internal::CaptureStderr();
  run({{"cmd", "downloads.reveal"}, {"id", gone}});
  EXPECT_TRUE(host.sent.empty());
  EXPECT_TRUE(launcher.revealed.empty());
  run({{"cmd", "downloads.reveal"}, {"id", kept}});
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(launcher.revealed, std::vector<std::string>{(profile.dir.path() / "kept.pdf").string()});
  panel->on_download_row_for_reveal(base::Result<std::optional<store::DownloadRow>>(base::fail("disk I/O error")));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "could not read a download: disk I/O error\n");
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(launcher.revealed.size(), 1u);
}

TEST_F(DownloadsCommands, RemoveAndClearForgetWithoutTouchingFiles) {
  int64_t a = stored("a.zip", 1);
  stored("b.zip", 2);
  tracker->on_download_started(DownloadStart{1, "https://x.test/c", file("c"), false, 3});
  profile.settle();
  run({{"cmd", "downloads.remove"}, {"id", a}});
  EXPECT_EQ(profile.count("SELECT count(*) FROM downloads"), 2);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0]["items"].size(), 2u);
  EXPECT_TRUE(host.sent[0]["req"].is_null());
  run({{"cmd", "downloads.remove"}, {"id", a}});
  EXPECT_EQ(host.sent[0]["items"].size(), 2u);
  run({{"cmd", "downloads.clear"}});
  EXPECT_EQ(profile.count("SELECT count(*) FROM downloads"), 1);
  EXPECT_EQ(host.sent[0]["items"].size(), 1u);
  EXPECT_EQ(host.sent[0]["items"][0]["state"], "in_progress");
  EXPECT_TRUE(std::filesystem::exists(profile.dir.path() / "a.zip"));
  EXPECT_TRUE(std::filesystem::exists(profile.dir.path() / "b.zip"));

  testing::internal::CaptureStderr();
  run({{"cmd", "downloads.open"}});
  run({{"cmd", "downloads.list"}, {"req", -1}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ignored UI command downloads.open: \"id\" must be an integer\n"
            "ignored UI command downloads.list: \"req\" must be an unsigned 32-bit integer\n");
}

}  // namespace
}  // namespace quorvel::library
