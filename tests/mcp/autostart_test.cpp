#include "mcp/autostart.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
// There is one such name for every test process, so a lock beside it keeps tests run at once from
// writing over each other's script.
class FakeBrowser {
 public:
  explicit FakeBrowser(const fs::path& report) {
    path_ = *browser_program();
    lock_ = ::open((path_.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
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
    if (lock_ >= 0) ::close(lock_);
  }

 private:
  fs::path path_;
  int lock_ = -1;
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

// A process other than the recorded browser that took its port: it answers every request as a browser would
// and writes what it was sent to `seen`. Only the child holds the listening socket.
class PortSquatter {
 public:
  explicit PortSquatter(const fs::path& seen) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(seen.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      static const char kReply[] =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 23\r\nConnection: close\r\n\r\n"
          "{\"ok\":true,\"result\":{}}";
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60'000) <= 0) ::_exit(0);
        int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        char buf[8192];
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n > 0) (void)!::write(out, buf, static_cast<std::size_t>(n));
        (void)!::write(c, kReply, sizeof kReply - 1);
        ::close(c);
      }
    }
    ::close(fd);
  }
  ~PortSquatter() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

pid_t ended_process() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// After the browser died without cleaning up, its record names a port someone else may now hold: neither the
// token nor any request goes there, and a browser is started instead.
TEST(McpAutoStart, RecordWhoseProcessDoesNotHoldThePortIsStale) {
  struct Case {
    const char* what;
    pid_t pid;
  };
  const Case cases[] = {{"the recorded process has ended", ended_process()},
                        {"the recorded process lives but does not listen there", ::getpid()},
                        {"the recorded process is not this user's", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    ::setenv("QUORVEL_PROFILE_DIR", dir.path().c_str(), 1);
    const fs::path seen = dir.path() / "seen.txt";
    PortSquatter squatter(seen);
    FakeBrowser fake(dir.path() / "started.txt");
    base::json record = {{"url", "http://127.0.0.1:" + std::to_string(squatter.port())},
                         {"token", "my-secret-token"},
                         {"pid", c.pid}};
    std::ofstream(dir.path() / "control.json") << record.dump();
    EXPECT_FALSE(probe_browser_status(dir.path() / "control.json").answering);
    auto started = launch_agent_browser({"--agent"}, false);
    ::unsetenv("QUORVEL_PROFILE_DIR");
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().starts_with("Quorvel exited before its control service started")) << started.error();
    EXPECT_TRUE(fs::exists(dir.path() / "started.txt"));
    EXPECT_EQ(read(seen), "");
  }
  // The process that does hold the port is taken at its record's word.
  test::TempDir dir;
  const fs::path seen = dir.path() / "seen.txt";
  PortSquatter owner(seen);
  base::json record = {{"url", "http://127.0.0.1:" + std::to_string(owner.port())}, {"token", "t"}, {"pid", owner.pid()}};
  std::ofstream(dir.path() / "control.json") << record.dump();
  EXPECT_TRUE(probe_browser_status(dir.path() / "control.json").answering);
  EXPECT_NE(read(seen).find("Authorization: Bearer t"), std::string::npos) << read(seen);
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
