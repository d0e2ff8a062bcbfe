// The privacy export writer on real folders: the file lands whole at mode 0600 with its tables, a
// read-only folder or a rows error gives the error notice and one standard-error line, and nothing half
// written is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "shell/core/chrome_queue.h"
#include "shell/core/routing.h"
#include "shell/personal/privacy_export.h"
#include "test_support/permissions.h"
#include "test_support/temp_dir.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Outcome {
  std::vector<base::json> toasts;
  std::string err;
};

using quorvel::test::PermissionsApply;

Outcome export_and_wait(PrivacyExportJob job) {
  BrowserContext ctx;
  auto [tx, rx] = base::make_channel<BrowserEvent>();
  ctx.inst->event_proxy = EventProxy(std::move(tx), std::make_shared<LoopWaker>(), 0);
  write_privacy_export(ctx, std::move(job));
  auto e = rx.recv_for(10s);
  EXPECT_TRUE(e) << "the worker reports back";
  testing::internal::CaptureStderr();
  if (e) route_user_event(ctx, std::move(*e));
  Outcome out{{}, testing::internal::GetCapturedStderr()};
  auto lists = ctx.chrome_queue.borrow();
  for (auto& t : lists->main) out.toasts.push_back(base::json::parse(t));
  return out;
}

TEST(PrivacyExport, WritesTheWholeDocumentPrivately) {
  test::TempDir dir;
  auto path = dir.path() / "export.json";
  std::ofstream(path) << "old";
  auto out = export_and_wait({path, {{"format", "quorvel-export"}}, base::json{{"history", {1, 2}}}});
  ASSERT_EQ(out.toasts.size(), 1u);
  EXPECT_EQ(out.toasts[0], (base::json{{"type", "toast"}, {"text", "Exported to " + path.string()}, {"level", "info"}}));
  EXPECT_EQ(out.err, "");
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(base::json::parse(text.str()), (base::json{{"format", "quorvel-export"}, {"tables", {{"history", {1, 2}}}}}));
  EXPECT_NE(text.str().find("\n  \"format\""), std::string::npos) << "two-space indentation";
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no temporary left";
}

TEST(PrivacyExport, FailuresGiveTheNoticeAndLeaveNothingHalfWritten) {
  test::TempDir dir;
  // The rows could not be read.
  auto path = dir.path() / "rows.json";
  auto out = export_and_wait({path, {{"format", "x"}}, base::Result<base::json>(base::fail("database is locked"))});
  ASSERT_EQ(out.toasts.size(), 1u);
  EXPECT_EQ(out.toasts[0], (base::json{{"type", "toast"}, {"text", "Couldn't write the export file."}, {"level", "error"}}));
  EXPECT_EQ(out.err, "export failed: database is locked\n");
  EXPECT_FALSE(fs::exists(path));

  // A folder that cannot hold the file (a plain file stands at its name): fails for every user.
  std::ofstream(dir.path() / "plain") << "x";
  out = export_and_wait({dir.path() / "plain" / "export.json", {{"format", "x"}}, base::json::object()});
  ASSERT_EQ(out.toasts.size(), 1u);
  EXPECT_EQ(out.toasts[0]["text"], "Couldn't write the export file.");
  EXPECT_TRUE(out.err.starts_with("export failed: ")) << out.err;

  // A folder without write permission, as every user meets it (root included).
  auto locked = dir.path() / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  {
    PermissionsApply apply;
    ASSERT_TRUE(geteuid() != 0 || apply.dropped()) << "could not set aside root's permission override";
    out = export_and_wait({locked / "export.json", {{"format", "x"}}, base::json::object()});
  }
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_EQ(out.toasts.size(), 1u);
  EXPECT_EQ(out.toasts[0]["level"], "error");
  EXPECT_TRUE(out.err.starts_with("export failed: ")) << out.err;
  EXPECT_EQ(std::count(out.err.begin(), out.err.end(), '\n'), 1);
  EXPECT_TRUE(fs::is_empty(locked));
}

}  // namespace
}  // namespace quorvel::shell
