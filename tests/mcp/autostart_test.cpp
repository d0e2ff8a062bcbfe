#include "mcp/autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mcp/control_stub.h"

namespace quorvel::mcp {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The browser program beside this test executable: a script that reports how it was started and exits.
class FakeBrowser {
 public:
  explicit FakeBrowser(const fs::path& report) {
    path_ = *browser_program();
    std::ofstream(path_) << "#!/bin/sh\n"
                         << "{ echo \"args=$*\"; echo \"leased=${QUORVEL_MCP_LEASED:-}\"; "
                         << "echo \"pgid=$(ps -o pgid= -p $$ | tr -d ' ')\"; echo \"pid=$$\"; "
                         << "echo \"fds=$(ls -l /proc/$$/fd/ | tr '\\n' ' ')\"; } > '" << report.string() << "'\n"
                         << "exit 3\n";
    ::chmod(path_.c_str(), 0755);
  }
  ~FakeBrowser() {
    std::error_code ec;
    fs::remove(path_, ec);
  }

 private:
  fs::path path_;
};

TEST(McpAutoStart, ChildThatExitsAtOnceIsReportedWithItsStatus) {
  test::TempDir dir;
  ::setenv("QUORVEL_PROFILE_DIR", dir.path().c_str(), 1);
  const fs::path report = dir.path() / "started.txt";
  FakeBrowser fake(report);
  // A stale record whose browser is gone is not taken for the new one.
  std::ofstream(dir.path() / "control.json") << R"({"url":"http://127.0.0.1:9","token":"x","pid":1})";
  auto started = launch_agent_browser({"--agent", "--headless"}, false);
  ::unsetenv("QUORVEL_PROFILE_DIR");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Quorvel exited before its control service started (status 3). If Quorvel is open on this profile, turn "
            "on Settings → Assistants there.");
  const std::string seen = read(report);
  EXPECT_NE(seen.find("args=--agent --agent --headless\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("leased=1\n"), std::string::npos) << seen;
  // Its own process group, and the start lock is not among its descriptors.
  auto field = [&](const std::string& name) {
    auto at = seen.find(name + "=");
    return seen.substr(at + name.size() + 1, seen.find('\n', at) - at - name.size() - 1);
  };
  EXPECT_EQ(field("pgid"), field("pid"));
  EXPECT_EQ(field("fds").find("mcp-start.lock"), std::string::npos) << field("fds");
  EXPECT_NE(field("fds").find("/dev/null"), std::string::npos) << field("fds");
  EXPECT_TRUE(fs::exists(dir.path() / "mcp-start.lock"));
  EXPECT_EQ(fs::status(dir.path() / "mcp-start.lock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Nothing succeeded, so no lease was written.
  EXPECT_FALSE(fs::exists(dir.path() / "mcp-leases"));
}

TEST(McpAutoStart, RefusingBrowserStartsNothing) {
  test::TempDir dir;
  ::setenv("QUORVEL_PROFILE_DIR", dir.path().c_str(), 1);
  testing::ControlStub stub(dir.path());
  stub.publish();
  stub.set("status", [](const base::json&) { return test::HttpResponse::json(R"({"ok":false,"error":"Control is stopped."})", 403); });
  auto started = launch_agent_browser({"--agent"}, false);
  ::unsetenv("QUORVEL_PROFILE_DIR");
  EXPECT_EQ(started.error(), "Control is stopped.");
  EXPECT_FALSE(fs::exists(dir.path() / "mcp-start.lock"));
}

}  // namespace
}  // namespace quorvel::mcp
