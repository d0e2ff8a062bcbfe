// The connect command against a real MCP server (the reference "everything" server from npm, pinned in
// package-lock.json) over standard input and output and over streamable HTTP. Skipped when node or the
// packages are not installed (scripts/install-deps installs them).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "base/json.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace qt = quorvel::test;
using quorvel::base::json;

namespace {

// Each test writes a registry with one connector named "every", runs the connect command on it as
// a child process and checks the exit status, output and error text. Over stdio the command starts
// the server itself, so that test also covers which environment variables get through and what
// happens when a tool is not approved. Over HTTP the test starts the server first and keeps it up
// for several runs, then reads its log to count the sessions that were ended. Both transports must
// list the same tools in the same order.
const std::string kServer = std::string(QUORVEL_SOURCE_DIR) + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

// Looks at two fixed paths and not at PATH, so a node installed anywhere else counts as absent and
// the tests are skipped.
std::optional<std::string> node() {
  for (const char* p : {"/usr/bin/node", "/usr/local/bin/node"})
    if (std::filesystem::exists(p)) return std::string(p);
  return std::nullopt;
}

// Binds to port 0, for which the system picks an unused port, and reads the choice back with
// getsockname. The socket is closed before returning, so nothing holds the port and the caller
// must be ready to lose it.
uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class RealServer : public testing::Test {
 protected:
  // A skip here keeps the test body from running, which is why the bodies can use *node() without
  // checking it.
  void SetUp() override {
    if (!node() || !std::filesystem::exists(kServer)) GTEST_SKIP() << "node or the npm test peers are not installed";
  }
  std::string registry(const json& connector) {
    std::string path = (dir_.path() / "registry.json").string();
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before a child process reads it.
    std::ofstream(path) << json{{"connectors", {{"every", connector}}}}.dump();
    return path;
  }
  qt::TempDir dir_;
};

// Compared as a whole vector, so order counts: an update of the pinned server that adds, drops or
// moves a tool has to be matched here.
const std::vector<std::string> kTools = {"echo", "get-annotated-message", "get-env", "get-resource-links",
                                         "get-resource-reference", "get-structured-content", "get-sum", "get-tiny-image",
                                         "gzip-file-as-resource", "toggle-simulated-logging", "toggle-subscriber-updates",
                                         "trigger-long-running-operation", "simulate-research-query"};

std::vector<std::string> names(const std::string& out) {
  std::vector<std::string> v;
  for (const auto& t : json::parse(out)) v.push_back(t["name"]);
  return v;
}

TEST_F(RealServer, OverStdio) {
  // The three variables to pass cover three states: one with a value, one set but empty, and one
  // not set at all.
  std::string reg = registry({{"transport", "stdio"}, {"command", *node()}, {"args", {kServer, "stdio"}},
                              {"pass_env", {"SET_ME", "EMPTY_ME", "UNSET_ME"}}});
  qt::ProcessOptions options;
  // SECRET_TOKEN is set for the command but not listed in pass_env, so the server must not see it.
  options.env = {{"SET_ME", "x"}, {"EMPTY_ME", ""}, {"SECRET_TOKEN", "do-not-pass"}};
  // With the temporary directory variables gone, the expected environment below needs only PATH
  // and HOME from the machine.
  options.unset_env = {"UNSET_ME", "TMPDIR", "TEMP", "TMP"};
  auto tools = qt::run_quorvel({"connect", "--config", reg, "--approve", "every:connect", "tools", "every"}, options);
  ASSERT_TRUE(tools.exited(0)) << tools.err;
  EXPECT_EQ(names(tools.out), kTools);
  // Whole definitions: the server states how each tool may run as a task ("execution", newer than the
  // members this client reads itself).
  for (const auto& t : json::parse(tools.out)) EXPECT_TRUE(t.contains("execution")) << t.dump();

  // A call takes two approvals, one for connecting and one for the tool itself.
  auto echo = qt::run_quorvel({"connect", "--config", reg, "--approve", "every:connect", "--approve", "every:tool:echo",
                               "call", "every", "echo", R"({"message":"hi"})"},
                              options);
  ASSERT_TRUE(echo.exited(0)) << echo.err;
  EXPECT_EQ(json::parse(echo.out)["content"][0]["text"], "Echo: hi");

  auto env = qt::run_quorvel({"connect", "--config", reg, "--approve", "every:connect", "--approve", "every:tool:get-env",
                              "call", "every", "get-env", "{}"},
                             options);
  ASSERT_TRUE(env.exited(0)) << env.err;
  // Parsed twice: the output is the call's result, and the text inside it is again JSON, the
  // environment as the server saw it.
  json seen = json::parse(json::parse(env.out)["content"][0]["text"].get<std::string>());
  json expected = {{"SET_ME", "x"}, {"EMPTY_ME", ""}};
  // These are expected only when the test's own environment has them, since getenv gives null for
  // a missing variable.
  for (const char* base : {"PATH", "HOME"})
    if (const char* v = std::getenv(base)) expected[base] = v;
  // Exact equality catches a leaked variable as well as a lost one. EMPTY_ME must arrive as an
  // empty string, and UNSET_ME must not appear.
  EXPECT_EQ(seen, expected);

  auto refused = qt::run_quorvel({"connect", "--config", reg, "--approve", "every:connect", "call", "every", "echo", "{}"}, options);
  EXPECT_TRUE(refused.exited(1));
  EXPECT_NE(refused.err.find("Starting default (STDIO) server"), std::string::npos);  // it was started first
  EXPECT_TRUE(refused.err.ends_with("error: Approval required: --approve every:tool:echo\n")) << refused.err;
}

TEST_F(RealServer, OverStreamableHttp) {
  // A port free a moment ago can be taken before the server binds it, on a machine shared with other
  // tests: the server says so and ends, and another port is tried.
  uint16_t port = 0;
  std::unique_ptr<qt::ChildProcess> started;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    port = free_port();
    qt::ProcessOptions server_options;
    server_options.env["PORT"] = std::to_string(port);
    server_options.keep_stdin_open = true;
    server_options.timeout = std::chrono::minutes(10);  // it serves the whole test
    auto child = std::make_unique<qt::ChildProcess>(*node(), std::vector<std::string>{kServer, "streamableHttp"}, server_options);
    // Only a child that reports it is listening is kept. Otherwise its output must say the port is
    // in use; any other failure ends the test at once instead of using up the remaining tries.
    if (child->wait_for_output("listening on port", std::chrono::seconds(60), true)) started = std::move(child);
    else ASSERT_NE((child->out_so_far() + child->err_so_far()).find("already in use"), std::string::npos) << child->err_so_far();
  }
  ASSERT_TRUE(started) << "no free port in five tries";
  qt::ChildProcess& server = *started;
  std::string reg = registry({{"transport", "http"}, {"url", "http://127.0.0.1:" + std::to_string(port) + "/mcp"}});
  auto tools = qt::run_quorvel({"connect", "--config", reg, "--approve", "every:connect", "tools", "every"});
  ASSERT_TRUE(tools.exited(0)) << tools.err << server.out_so_far() << server.err_so_far();
  EXPECT_EQ(names(tools.out), kTools);
  // A server that asks for no sign-in needs no Secret Service.
  qt::ProcessOptions no_keyring;
  // The first listing is repeated with a session bus address that leads nowhere, and must give
  // identical output.
  no_keyring.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/quorvel-no-bus";
  auto without = qt::run_quorvel({"connect", "--config", reg, "--approve", "every:connect", "tools", "every"}, no_keyring);
  ASSERT_TRUE(without.exited(0)) << without.err;
  EXPECT_EQ(without.out, tools.out);
  auto echo = qt::run_quorvel({"connect", "--config", reg, "--approve", "every:connect", "--approve", "every:tool:echo",
                               "call", "every", "echo", R"({"message":"hi"})"});
  ASSERT_TRUE(echo.exited(0)) << echo.err;
  EXPECT_EQ(json::parse(echo.out)["content"][0]["text"], "Echo: hi");
  // Both streams are joined, so it does not matter which one the server logs to.
  std::string log = server.out_so_far() + server.err_so_far();
  std::size_t deletes = 0;
  for (std::size_t p = log.find("session termination request"); p != std::string::npos;
       p = log.find("session termination request", p + 1))
    ++deletes;
  // One for each run above: two listings and one call.
  EXPECT_EQ(deletes, 3u) << log;
}

}  // namespace
