// The connect command line as a user meets it: the grammar and its messages, the list output, the
// approvals and their order against starting a server, and standard output staying empty on failure.
#include <fstream>

#include <gtest/gtest.h>

#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace qt = quorvel::test;

namespace {

// A registry with a stdio connector "files" (the fake server), an http one "web" and a few more names.
std::string write_registry(const qt::TempDir& dir) {
  std::string path = (dir.path() / "registry.json").string();
  // The raw string is split so that FAKE_MCP_SERVER, a macro giving a string literal, joins it at
  // compile time, while the pid path is streamed in at run time. The temporary stream closes at
  // the end of this statement, so the file is complete before its path is handed out. The names
  // are written as files, web, b, A, a-1 and listed as A, a-1, b, files, web: byte order, where
  // capitals come before small letters.
  std::ofstream(path) << R"({"connectors":{"files":{"transport":"stdio","command":")" FAKE_MCP_SERVER R"(","args":["pid-file",")"
                      << (dir.path() / "server.pid").string()
                      << R"("]},"web":{"transport":"http","url":"http://127.0.0.1:9/mcp"},"b":{"transport":"http","url":"https://b.example/"},"A":{"transport":"http","url":"https://a.example/"},"a-1":{"transport":"http","url":"https://a1.example/"}}})";
  return path;
}

// One row of the table: the words after "connect" and the exact output, error text and exit status
// they must give.
struct Case {
  const char* label;
  std::vector<std::string> args;  // "REG" stands for the registry's path
  std::string out;
  std::string err;
  int status;
};

// Shared by the rows with no operation word and those with a single word other than list.
const std::string kUsage = "error: Use list, tools <name>, login <name>, disconnect <name>, or call <name> <tool> <json>\n";

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Holds no state: each row builds its own directory and registry in the test body.
class ConnectLine : public testing::TestWithParam<Case> {};

TEST_P(ConnectLine, GivesItsOutputAndStatus) {
  const Case& c = GetParam();
  qt::TempDir dir;
  std::string registry = write_registry(dir);
  std::vector<std::string> args{"connect"};
  // The table is built before any temporary directory exists, so the path is put in here. Only a
  // word equal to REG as a whole is replaced.
  for (const auto& a : c.args) args.push_back(a == "REG" ? registry : a);
  qt::ProcessOptions options;
  // Keeps whatever the command looks up through HOME inside the row's own directory.
  options.env["HOME"] = dir.path().string();
  auto r = qt::run_quorvel(args, options);
  // Both streams are compared whole, so a failing row also proves that nothing reached standard
  // output.
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_TRUE(r.exited(c.status)) << r.exit_status;
}

// The rows pin which complaint wins when several apply. Option errors come before the missing
// --config and before the registry is read. The connector name is looked up before the operation
// and its words are judged: "list nope" is an unknown connector, while "list files" is an invalid
// operation. Word counts come before approvals, and approvals before the transport, so "login
// files" asks for files:login first and mentions stdio only once that is given. The label becomes
// part of the test name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectLine,
    testing::Values(
        Case{"NoArguments", {}, "", "error: Use --config <registry.json>\n", 1},
        Case{"ListWithoutRegistry", {"list"}, "", "error: Use --config <registry.json>\n", 1},
        Case{"ApproveLast", {"--config", "REG", "list", "--approve"}, "", "error: --approve requires connector:action\n", 1},
        Case{"ConfigLast", {"list", "--config"}, "", "error: --config requires a path\n", 1},
        // Options are read before the registry: a missing file does not hide the unknown option.
        Case{"UnknownOptionAfterOperation", {"--config", "/nonexistent", "list", "--verbose"}, "",
             "error: Unknown connector option\n", 1},
        Case{"BareDoubleDash", {"--config", "REG", "--", "list"}, "", "error: Unknown connector option\n", 1},
        Case{"ApproveTakesADashedValue", {"--config", "REG", "--approve", "--x", "list"}, "[\n  \"A\",\n  \"a-1\",\n  \"b\",\n  \"files\",\n  \"web\"\n]\n", "", 0},
        Case{"LaterConfigWins", {"--config", "/nonexistent", "--config", "REG", "list"}, "[\n  \"A\",\n  \"a-1\",\n  \"b\",\n  \"files\",\n  \"web\"\n]\n", "", 0},
        Case{"MissingRegistry", {"--config", "/nonexistent/r.json", "list"}, "",
             "error: Cannot read connector registry: No such file or directory\n", 1},
        Case{"NoWords", {"--config", "REG"}, "", kUsage, 1},
        Case{"SingleHyphenWord", {"--config", "REG", "-v"}, "", kUsage, 1},
        Case{"OneOtherWord", {"--config", "REG", "tools"}, "", kUsage, 1},
        Case{"ListWithRegisteredName", {"--config", "REG", "list", "files"}, "", "error: Invalid connector operation or arguments\n", 1},
        Case{"ListWithUnknownName", {"--config", "REG", "list", "nope"}, "", "error: Unknown connector\n", 1},
        Case{"NamesMatchCase", {"--config", "REG", "tools", "Files", "--approve", "Files:connect"}, "", "error: Unknown connector\n", 1},
        Case{"ToolsWithExtraWord", {"--config", "REG", "tools", "files", "x"}, "", "error: Invalid connector operation or arguments\n", 1},
        Case{"LoginWithExtraWord", {"--config", "REG", "login", "web", "x"}, "", "error: Invalid connector operation or arguments\n", 1},
        Case{"CallWithOneWord", {"--config", "REG", "call", "files", "echo"}, "", "error: Invalid connector operation or arguments\n", 1},
        Case{"CallWithThreeWords", {"--config", "REG", "call", "files", "echo", "{}", "x"}, "", "error: Invalid connector operation or arguments\n", 1},
        Case{"OtherOperation", {"--config", "REG", "open", "files"}, "", "error: Invalid connector operation or arguments\n", 1},
        Case{"ToolsWithoutConnect", {"--config", "REG", "tools", "files"}, "", "error: Approval required: --approve files:connect\n", 1},
        Case{"CallWithoutConnect", {"--config", "REG", "--approve", "files:tool:echo", "call", "files", "echo", "{}"}, "",
             "error: Approval required: --approve files:connect\n", 1},
        Case{"LoginWithoutApproval", {"--config", "REG", "login", "files"}, "", "error: Approval required: --approve files:login\n", 1},
        Case{"LoginOfStdio", {"--config", "REG", "--approve", "files:login", "login", "files"}, "",
             "error: Stdio servers use their configured environment; OAuth requires HTTP\n", 1},
        Case{"DisconnectOfStdio", {"--config", "REG", "disconnect", "files"}, "", "error: No OAuth credentials for a stdio connector\n", 1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

TEST(ConnectList, EmptyRegistryPrintsAnEmptyArray) {
  qt::TempDir dir;
  std::string path = (dir.path() / "r.json").string();
  std::ofstream(path) << R"({"connectors":{}})";
  auto r = qt::run_quorvel({"connect", "--config", path, "list"});
  // An empty list stays on one line, unlike a filled one, which puts each name on its own line.
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_TRUE(r.exited(0));
}

// server.pid is the path write_registry passes to the fake server, so its absence stands for a
// server that was never started. The exit status alone could not tell a refusal before the start
// from one after it.
TEST(ConnectApprovals, MissingConnectStartsNothing) {
  qt::TempDir dir;
  std::string registry = write_registry(dir);
  // The second command line approves the tool but not the connection: files:tool:echo does not
  // imply files:connect.
  for (std::vector<std::string> args : {std::vector<std::string>{"tools", "files"},
                                        std::vector<std::string>{"--approve", "files:tool:echo", "call", "files", "echo", "{}"}}) {
    std::vector<std::string> all{"connect", "--config", registry};
    // The words go after --config, so the second set places its --approve among the options, ahead
    // of the operation.
    all.insert(all.end(), args.begin(), args.end());
    auto r = qt::run_quorvel(all);
    EXPECT_TRUE(r.exited(1));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "server.pid"));
  }
}

}  // namespace

namespace {

// No Secret Service to reach (the session bus points at nothing): the store's access text, nothing on
// standard output. (A listing asks the store first too, but reports it only when the server fails.)
TEST(ConnectKeyring, UnreachableGivesTheAccessText) {
  qt::TempDir dir;
  std::string registry = write_registry(dir);
  qt::ProcessOptions options;
  // A well-formed address whose socket does not exist, so connecting to the bus fails whatever
  // session the tests run in.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/quorvel-no-bus";
  // D-Bus can start a bus of its own through an X display; without DISPLAY that way is closed too.
  options.unset_env = {"DISPLAY"};
  // The connector has to be the http one: disconnecting "files" is refused for being stdio before
  // the store matters. No --approve is passed, since disconnect gets as far as the store without
  // one.
  for (std::vector<std::string> words : {std::vector<std::string>{"disconnect", "web"}}) {
    std::vector<std::string> args{"connect", "--config", registry};
    args.insert(args.end(), words.begin(), words.end());
    auto r = qt::run_quorvel(args, options);
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: OAuth credential store failed: Cannot access OS credential store\n");
  }
}

}  // namespace
