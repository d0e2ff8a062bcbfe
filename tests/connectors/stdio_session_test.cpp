// "tools" and "call" against the scripted server over standard input and output: the catalogue and its
// pages, the call's checks in order, the child's environment, the protocol versions, the time bounds, and
// the server process never outliving the command.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <utility>
#include <thread>

#include <gtest/gtest.h>

#include "base/json.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace qt = quorvel::test;
using quorvel::base::json;

namespace {

class StdioConnector : public testing::Test {
 protected:
  // Registers "srv" as the fake server with `args` (and `pass_env`).
  std::string registry(const std::vector<std::string>& args, const std::vector<std::string>& pass_env = {},
                       const std::string& command = FAKE_MCP_SERVER) {
    json c = {{"transport", "stdio"}, {"command", command}, {"args", args}};
    if (!pass_env.empty()) c["pass_env"] = pass_env;
    std::string path = (dir_.path() / "registry.json").string();
    std::ofstream(path) << json{{"connectors", {{"srv", c}}}}.dump();
    return path;
  }
  std::string pid_file() const { return (dir_.path() / "server.pid").string(); }
  pid_t server_pid() const {
    std::ifstream in(pid_file());
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
  static bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

  qt::ProcessResult connect(std::vector<std::string> args, const qt::ProcessOptions& options = {}, bool scaled = false) {
    args.insert(args.begin(), "connect");
    return scaled ? qt::run_process(CONNECT_TESTING, args, options) : qt::run_quorvel(args, options);
  }
  // The connector's own last line: the server logs what it got ("got ...") on the same standard error,
  // and may still be writing when the connector has said its last.
  static std::string last_line(const std::string& err) {
    std::string last;
    std::size_t start = 0;
    while (start < err.size()) {
      std::size_t end = err.find('\n', start);
      if (end == std::string::npos) end = err.size();
      std::string line = err.substr(start, end - start);
      if (!line.starts_with("got ")) last = line;
      start = end + 1;
    }
    return last;
  }

  qt::TempDir dir_;
};

TEST_F(StdioConnector, ToolsPrintsTheCatalogueInKeyOrder) {
  auto r = connect({"--config", registry({"basic"}), "--approve", "srv:connect", "tools", "srv"});
  ASSERT_TRUE(r.exited(0)) << r.err;
  // Each definition as the server gave it, members this client does not know of included.
  EXPECT_EQ(r.out, R"([
  {
    "annotations": {
      "readOnlyHint": true,
      "unknownHint": 1
    },
    "description": "the echo tool",
    "inputSchema": {
      "type": "object"
    },
    "name": "echo",
    "x-extension": 1
  },
  {
    "description": "the env tool",
    "inputSchema": {
      "type": "object"
    },
    "name": "env"
  },
  {
    "description": "the fail tool",
    "inputSchema": {
      "type": "object"
    },
    "name": "fail"
  }
]
)");
  // The server's own request was answered "method not found", and the handshake ended with the notification.
  EXPECT_NE(r.err.find("got answer"), std::string::npos);
  EXPECT_NE(r.err.find("got notifications/initialized"), std::string::npos);
}

TEST_F(StdioConnector, CallsAndTheirChecks) {
  struct Case {
    const char* label;
    std::string server;
    std::vector<std::string> words;  // tool, JSON
    std::vector<std::string> approvals;
    int status;
    std::string out;       // exact standard output
    std::string err_last;  // the last line of standard error (empty: not checked)
    bool lists;            // whether tools/list reached the server
  } cases[] = {
      {"Echo", "basic", {"echo", R"({"message":"hi"})"}, {"srv:tool:echo"}, 0,
       "{\n  \"content\": [\n    {\n      \"text\": \"{\\\"message\\\":\\\"hi\\\"}\",\n      \"type\": \"text\"\n    }\n  ]\n}\n", "", true},
      {"EmptyObjectIsSent", "basic", {"echo", " {} "}, {"srv:tool:echo"}, 0,
       "{\n  \"content\": [\n    {\n      \"text\": \"{}\",\n      \"type\": \"text\"\n    }\n  ]\n}\n", "", true},
      {"IsErrorSucceeds", "basic", {"fail", "{}"}, {"srv:tool:fail"}, 0,
       "{\n  \"content\": [\n    {\n      \"text\": \"it broke\",\n      \"type\": \"text\"\n    }\n  ],\n  \"isError\": true\n}\n", "", true},
      {"ToolApprovalAfterOpening", "basic", {"echo", "{}"}, {}, 1, "", "error: Approval required: --approve srv:tool:echo", false},
      {"NullArguments", "basic", {"echo", "null"}, {"srv:tool:echo"}, 1, "", "error: Tool arguments must be a JSON object", false},
      {"ArrayArguments", "basic", {"echo", "[]"}, {"srv:tool:echo"}, 1, "", "error: Tool arguments must be a JSON object", false},
      {"NotJson", "basic", {"echo", "{x"}, {"srv:tool:echo"}, 1, "", "", false},
      {"NameMatchesCase", "basic", {"Echo", "{}"}, {"srv:tool:Echo"}, 1, "", "error: Tool is not in this server's current catalog", true},
      {"ToolOnTheLastPage", "pages", {"last", "{}"}, {"srv:tool:last"}, 0, "{\n  \"content\": []\n}\n", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args{"--config", registry({"pid-file", pid_file()}), "--approve", "srv:connect"};
    if (c.server == "pages") args = {"--config", registry({"pages"}), "--approve", "srv:connect"};
    for (const auto& a : c.approvals) args.insert(args.end(), {"--approve", a});
    args.insert(args.end(), {"call", "srv"});
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = connect(args);
    EXPECT_TRUE(r.exited(c.status)) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (!c.err_last.empty()) {
      EXPECT_EQ(last_line(r.err), c.err_last);
    }
    EXPECT_EQ(r.err.find("got tools/list") != std::string::npos, c.lists) << r.err;
    if (std::string(c.label) == "NotJson") {
      EXPECT_TRUE(last_line(r.err).starts_with("error: invalid JSON: ")) << r.err;
      EXPECT_NE(last_line(r.err).find("line 1, column 2"), std::string::npos) << "the reader says where: " << r.err;
    }
    if (std::string(c.label) == "EmptyObjectIsSent") {
      EXPECT_NE(r.err.find(R"(got tools/call {"arguments":{},"name":"echo"})"), std::string::npos) << r.err;
    }
    // The server was started for the opening and is gone with the command.
    if (c.server == "basic") {
      EXPECT_FALSE(alive(server_pid()));
    }
  }
}

TEST_F(StdioConnector, PagesAreListedInOrder) {
  auto r = connect({"--config", registry({"pages"}), "--approve", "srv:connect", "tools", "srv"});
  ASSERT_TRUE(r.exited(0)) << r.err;
  auto tools = json::parse(r.out);
  std::vector<std::string> names;
  for (const auto& t : tools) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third", "last"}));
}

TEST_F(StdioConnector, ChildGetsOnlyTheBaseVariablesAndPassEnv) {
  qt::ProcessOptions options;
  options.clear_env = true;
  options.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir_.path().string()}, {"TMPDIR", "/tmp"},
                 {"ACCESS_TOKEN", "secret-value"}, {"EMPTY", ""}, {"PASSED", "a b\tc"}};
  auto r = connect({"--config", registry({"basic"}, {"PASSED", "EMPTY", "UNSET_NAME", "PASSED"}), "--approve",
                    "srv:connect", "--approve", "srv:tool:env", "call", "srv", "env", "{}"},
                   options);
  ASSERT_TRUE(r.exited(0)) << r.err;
  json expected = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir_.path().string()}, {"TMPDIR", "/tmp"}, {"EMPTY", ""}, {"PASSED", "a b\tc"}};
  EXPECT_EQ(json::parse(r.out)["structuredContent"], expected);
  EXPECT_EQ(json::parse(r.out)["_meta"], (json{{"m", 1}}));
}

TEST_F(StdioConnector, ProtocolVersions) {
  for (const auto& [version, speaks] : std::vector<std::pair<std::string, bool>>{
           {"2026-07-28", true}, {"2025-11-25", true}, {"2025-06-18", true}, {"2025-03-26", true}, {"2024-11-05", false}}) {
    SCOPED_TRACE(version);
    auto r = connect({"--config", registry({"version", version}), "--approve", "srv:connect", "tools", "srv"});
    EXPECT_TRUE(r.exited(speaks ? 0 : 1)) << r.err;
    if (!speaks) {
      EXPECT_EQ(last_line(r.err), "error: Mcp error: the server's protocol version " + version + " is not supported");
    }
  }
}

TEST_F(StdioConnector, ServerThatExitsEndsTheConnect) {
  auto r = connect({"--config", registry({"exit"}), "--approve", "srv:connect", "tools", "srv"});
  EXPECT_TRUE(r.exited(1));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: Transport closed: ")) << r.err;
}

TEST_F(StdioConnector, ProgramNotFoundNamesItsPath) {
  auto r = connect({"--config", registry({}, {}, "/nonexistent/server"), "--approve", "srv:connect", "tools", "srv"});
  EXPECT_TRUE(r.exited(1));
  EXPECT_EQ(r.err, "error: /nonexistent/server: No such file or directory\n");
}

// The bounds scaled by 1/20: 1.5 s to open, 3 s to work, 100 ms of grace. The slow servers answer just
// after their bound, so a busy machine only makes them later; the endless listing must open within 1.5 s.
TEST_F(StdioConnector, TimeBounds) {
  qt::ProcessOptions options;
  options.env["QUORVEL_TEST_TIME_SCALE"] = "0.05";
  struct Case {
    std::vector<std::string> server;
    std::string message;
  } cases[] = {
      {{"slow-handshake", "31000"}, "error: deadline has elapsed"},
      {{"slow-list", "61000"}, "error: Connector operation timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server[0]);
    auto r = connect({"--config", registry(c.server), "--approve", "srv:connect", "tools", "srv"}, options, true);
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(last_line(r.err), c.message);
  }
}

TEST_F(StdioConnector, InputRequiredRepeatsTenTimesWithGrowingWaits) {
  auto r = connect({"--config", registry({"input-required"}), "--approve", "srv:connect", "--approve",
                    "srv:tool:echo", "call", "srv", "echo", "{}"});
  EXPECT_TRUE(r.exited(1));
  EXPECT_EQ(last_line(r.err), "error: input_required did not complete within 10 MRTR rounds");
  std::vector<long long> at;
  for (std::size_t p = r.err.find("call-at "); p != std::string::npos; p = r.err.find("call-at ", p + 1))
    at.push_back(std::stoll(r.err.substr(p + 8)));
  ASSERT_EQ(at.size(), 10u);
  long long floors[] = {50, 100, 200, 250, 250, 250, 250, 250, 250};
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], floors[i - 1]) << i;
  EXPECT_NE(r.err.find(R"("requestState":"s")"), std::string::npos);
}

TEST_F(StdioConnector, ServerIgnoringSigtermIsKilledAfterTheGrace) {
  qt::ProcessOptions options;
  options.env["QUORVEL_TEST_TIME_SCALE"] = "0.01";  // 20 ms of grace
  auto r = connect({"--config", registry({"pid-file", pid_file(), "stubborn"}), "--approve", "srv:connect", "tools", "srv"},
                   options, true);
  EXPECT_TRUE(r.exited(0)) << r.err;
  EXPECT_FALSE(alive(server_pid()));
}

TEST_F(StdioConnector, SigtermToTheCommandEndsTheServer) {
  qt::ChildProcess command(CONNECT_TESTING, {"connect", "--config", registry({"pid-file", pid_file(), "slow-list", "600000"}),
                                              "--approve", "srv:connect", "tools", "srv"});
  ASSERT_TRUE(command.wait_for_output("got tools/list", std::chrono::seconds(60), true));
  pid_t server = server_pid();
  command.signal(SIGTERM);
  auto r = command.wait();
  EXPECT_FALSE(alive(server));
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.exited(1)) << r.err;
}

// Waits, within `bound`, until `pid` has ended: gone, or a zombie no one has reaped yet.
bool ends(pid_t pid, std::chrono::seconds bound = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return true;
    auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(StdioConnector, ADeepAnswerOrACrashOfTheCommandLeavesNoServer) {
  auto r = connect({"--config", registry({"pid-file", pid_file(), "deep"}), "--approve", "srv:connect", "tools", "srv"});
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_TRUE(r.exited(1)) << r.err;
  EXPECT_NE(r.err.find("error: Transport closed: a message from the server is nested deeper than 128 levels\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(ends(server_pid()));

  qt::ChildProcess command(CONNECT_TESTING, {"connect", "--config", registry({"pid-file", pid_file(), "slow-list", "600000"}),
                                              "--approve", "srv:connect", "tools", "srv"});
  ASSERT_TRUE(command.wait_for_output("got tools/list", std::chrono::seconds(60), true));
  pid_t server = server_pid();
  command.signal(SIGSEGV);
  auto crashed = command.wait();
  EXPECT_EQ(crashed.term_signal, SIGSEGV);
  EXPECT_TRUE(ends(server)) << "the server outlived the command";
}

// Hostile servers: pages without end or without bound, and one that floods the client with requests and
// then stops reading, so every answer the client writes blocks. The command ends within its bounds with the
// reason, whatever the server does. Only the flood is ended by the clock, so only its case runs on scaled
// time (3 s of work and the closing grace): the page bounds must be met by counting, which a loaded machine
// may take longer than 3 s to reach.
TEST_F(StdioConnector, HostileServersCannotHoldTheCommand) {
  struct Case {
    std::string server;
    std::string message;
    bool ended_by_the_clock;
  } cases[] = {
      {"endless", "error: Mcp error: the tool catalogue runs past 1000 pages", false},
      {"huge-pages", "error: Mcp error: the tool catalogue is larger than 16 MiB", false},
      {"flood", "error: Connector operation timed out", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    qt::ProcessOptions options;
    if (c.ended_by_the_clock) options.env["QUORVEL_TEST_TIME_SCALE"] = "0.05";
    options.timeout = std::chrono::seconds(60);
    const auto started = std::chrono::steady_clock::now();
    auto r = connect({"--config", registry({"pid-file", pid_file(), c.server}), "--approve", "srv:connect", "tools", "srv"},
                     options, true);
    EXPECT_TRUE(r.exited(1)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(last_line(r.err), c.message);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_TRUE(ends(server_pid()));
  }
}

// The command's peak resident memory (KiB, its server's included) and exit status, its standard output
// written to `out`.
std::pair<long, int> peak_of(const std::string& program, const std::vector<std::string>& args, const std::string& out) {
  // The child's peak starts from what it shares with this process when forked: what this process freed (an
  // earlier case's parse of a large output) is given back first, or it would count as the command's.
  malloc_trim(0);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0 || null < 0 || dup2(fd, 1) < 0 || dup2(null, 2) < 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  return {usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// A catalogue of about 15 MiB in 15 pages is printed whole, and the command holds it about once as parsed
// values, not once per copy (its pages, the list, the printed array and its text): the peak stays under
// four times the catalogue's compact size (about 3.3 times here; 5.2 while every copy was held).
TEST_F(StdioConnector, ABigCatalogueIsHeldOnce) {
  const std::string out = (dir_.path() / "catalogue.json").string();
  auto [peak_kib, status] =
      peak_of(CONNECT_TESTING, {"connect", "--config", registry({"big-catalogue"}), "--approve", "srv:connect", "tools", "srv"}, out);
  ASSERT_EQ(status, 0);
  std::ifstream in(out, std::ios::binary);
  const std::string printed((std::istreambuf_iterator<char>(in)), {});
  auto parsed = json::parse(printed, nullptr, false);
  ASSERT_TRUE(parsed.is_array());
  EXPECT_EQ(parsed.size(), 3000u);
  EXPECT_EQ(parsed.back()["name"], "tool_14_199");
  const std::size_t compact = parsed.dump().size();
  EXPECT_GT(compact, 14u << 20);
  std::printf("catalogue %zu bytes compact, %zu printed; the command's peak %ld KiB (%.1fx the compact size)\n", compact,
              printed.size(), peak_kib, peak_kib * 1024.0 / static_cast<double>(compact));
  EXPECT_LT(static_cast<double>(peak_kib) * 1024, 4.0 * static_cast<double>(compact));
}

// One tools/list message of about 63 MiB whose tool list is all empty objects, empty arrays or zeros is
// refused once it holds more values than a message may, before its tree is built (it peaked at 36, 25 and
// 17 times its size; now the server's own copy of the text is the peak); a valid catalogue of about 12 MiB
// of small tools in one message is printed whole, its tools held as their texts (it peaked at 11 times its
// size as a tree, now under 3).
TEST_F(StdioConnector, OneLargeMessageIsBoundedBeforeItIsParsedWhole) {
  struct Row {
    std::string kind;
    int status;
    double message_mib;
    double max_times_the_message;
  } rows[] = {{"{}", 1, 63, 2}, {"[]", 1, 63, 2}, {"0", 1, 63, 2}, {"small", 0, 12, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const std::string out = (dir_.path() / "tools.json").string();
    auto [peak_kib, status] = peak_of(
        CONNECT_TESTING, {"connect", "--config", registry({"one-big-page", row.kind}), "--approve", "srv:connect", "tools", "srv"},
        out);
    const double times = peak_kib / 1024.0 / row.message_mib;
    std::printf("one %.0f MiB message of %s: exit %d, peak %ld KiB (%.2fx the message)\n", row.message_mib,
                row.kind.c_str(), status, peak_kib, times);
    EXPECT_EQ(status, row.status);
    EXPECT_LT(times, row.max_times_the_message);
    if (row.status != 0) continue;
    std::ifstream in(out, std::ios::binary);
    auto printed = json::parse(in, nullptr, false);
    ASSERT_TRUE(printed.is_array());
    EXPECT_GT(printed.size(), 100'000u);
    EXPECT_EQ(printed[0], json::parse(R"({"name":"t0","description":"the t0 tool","inputSchema":{"type":"object"}})"));
  }
  auto r = connect({"--config", registry({"one-big-page", "{}"}), "--approve", "srv:connect", "tools", "srv"});
  EXPECT_EQ(last_line(r.err), "error: Transport closed: a message from the server holds more than 2000000 values");
}

}  // namespace
