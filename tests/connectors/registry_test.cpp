// The registry file: its size bound (from a file and from a pipe), its strict shape, and the name,
// command, variable and address rules with their messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "connectors/registry.h"
#include "test_support/temp_dir.h"

namespace qc = quorvel::connectors;
namespace qt = quorvel::test;

namespace {

// Small helpers paste registry texts together, and the tests write them to a file, load it and
// check either the connectors or the error text. Texts are written in binary mode because byte
// counts, lines and columns matter to the checks. Refusals sit in a table that yields one named
// test per row, while separate tests cover the size bound, the places named in shape faults and
// the extreme values that must still load.
std::string write_registry(const qt::TempDir& dir, const std::string& text) {
  std::string path = (dir.path() / "registry.json").string();
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Gives an empty string when the text loads, so comparing with "" is a test for acceptance.
std::string load_error(const std::string& text) {
  qt::TempDir dir;
  auto r = qc::Registry::load(write_registry(dir, text));
  return r ? "" : r.error().to_string();
}

// The extra members are pasted straight after the command, so they must be empty or begin with a
// comma: ,"args":[1] gives {"transport":"stdio","command":"/bin/srv","args":[1]}.
std::string stdio(const std::string& members) { return R"({"transport":"stdio","command":"/bin/srv")" + members + "}"; }
// The name goes between the quotes unescaped, so the table can send raw bytes to the parser.
std::string one(const std::string& name, const std::string& connector) {
  return R"({"connectors":{")" + name + R"(":)" + connector + "}}";
}

// A valid registry of exactly `size` bytes: white space pads it after the value.
std::string registry_of_size(std::size_t size) {
  std::string text = one("a", stdio(""));
  // The size must not be below the length of the text, or the unsigned subtraction would wrap
  // round.
  text.append(size - text.size(), ' ');
  return text;
}

}  // namespace

TEST(Registry, SizeBoundFromFileAndPipe) {
  qt::TempDir dir;
  // Takes both sides of the bound: exactly the limit must load and one byte more must not, from
  // either source.
  for (std::size_t size : {qc::kMaxRegistryBytes, qc::kMaxRegistryBytes + 1}) {
    SCOPED_TRACE(size);
    bool fits = size <= qc::kMaxRegistryBytes;
    std::string text = registry_of_size(size);
    auto from_file = qc::Registry::load(write_registry(dir, text));
    EXPECT_EQ(from_file.has_value(), fits);
    if (!fits) {
      EXPECT_EQ(from_file.error().to_string(), "Connector registry exceeds 256 KiB");
    }

    // A pipe that would go on for ever beyond the bound is refused after the bound.
    std::string fifo = (dir.path() / ("pipe" + std::to_string(size))).string();
    // The size is part of the pipe's name because mkfifo fails on a path that exists, and both
    // passes share the directory.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe blocks until the other end is opened too, so writer and loader need separate
    // threads.
    std::thread writer([&] {
      int fd = open(fifo.c_str(), O_WRONLY);
      std::string_view rest = text;
      while (!rest.empty()) {
        // A write may take only part of the text, so the loop goes on from where the last one
        // stopped.
        ssize_t n = write(fd, rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      // Closing gives the loader its end of file; without it, loading the text that fits would
      // wait for more.
      close(fd);
    });
    auto from_pipe = qc::Registry::load(fifo);
    // The thread uses text and fifo by reference, so it must end before they go out of scope.
    writer.join();
    EXPECT_EQ(from_pipe.has_value(), fits);
  }
}

TEST(Registry, UnreadableFileNamesTheSystemError) {
  EXPECT_EQ(qc::Registry::load("/nonexistent/registry.json").error().to_string(),
            "Cannot read connector registry: No such file or directory");
}

TEST(Registry, LoadsConnectorsInByteOrderWithDefaults) {
  qt::TempDir dir;
  auto r = qc::Registry::load(write_registry(
      dir, R"({"connectors":{"b":{"transport":"http","url":"https://x.example/mcp"},"A":)" + stdio("") +
               R"(,"a-1":)" + stdio(R"(,"args":["--x","two words"],"pass_env":["TOKEN","1A"])") + "}}"));
  ASSERT_TRUE(r) << r.error().to_string();
  std::vector<std::string> names;
  for (const auto& [name, _] : r->connectors) names.push_back(name);
  // The file has them as b, A, a-1. By byte value "A" (0x41) comes before "a" (0x61), and that
  // before "b" (0x62).
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a-1", "b"}));
  // std::get throws if the connector is of the other kind, so fetching it also checks the
  // transport. Members left out of the file load as empty lists.
  const auto& a = std::get<qc::StdioConnector>(r->connectors.at("A"));
  EXPECT_TRUE(a.args.empty());
  EXPECT_TRUE(a.pass_env.empty());
  const auto& a1 = std::get<qc::StdioConnector>(r->connectors.at("a-1"));
  EXPECT_EQ(a1.args, (std::vector<std::string>{"--x", "two words"}));
  EXPECT_EQ(std::get<qc::HttpConnector>(r->connectors.at("b")).url, "https://x.example/mcp");
}

// Only connector names may repeat; a repeated member of the root or of a connector is refused in
// the table below. The two definitions differ in transport, so the type held shows which one was
// kept.
TEST(Registry, RepeatedNameKeepsTheLaterDefinition) {
  qt::TempDir dir;
  auto r = qc::Registry::load(write_registry(
      dir, R"({"connectors":{"a":{"transport":"http","url":"https://one.example/"},"a":)" + stdio("") + "}}"));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(std::holds_alternative<qc::StdioConnector>(r->connectors.at("a")));
}

// One row of the refusal table. The label becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct ErrorCase {
  const char* label;
  std::string text;
  std::string message;  // the whole error text, or its first words when `prefix`
  bool prefix = false;
};

// GoogleTest finds this by argument lookup and prints the label for a row, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

class RegistryRefusal : public testing::TestWithParam<ErrorCase> {};

TEST_P(RegistryRefusal, GivesItsMessage) {
  const ErrorCase& c = GetParam();
  // If a text is wrongly accepted the error is empty, which starts with none of the table's
  // prefixes, so those rows fail too.
  std::string error = load_error(c.text);
  if (c.prefix) {
    EXPECT_TRUE(error.starts_with(c.message)) << error;
  } else {
    EXPECT_EQ(error, c.message);
  }
}

const std::string kInvalid = "Invalid connector registry: ";
// Taken from the constant in the connectors code, so the rows check that this rule refused the
// address and do not pin its wording.
const std::string kUrlRule(qc::kUrlRuleMessage);

INSTANTIATE_TEST_SUITE_P(
    Table, RegistryRefusal,
    testing::Values(
        ErrorCase{"EmptyRoot", "{}", kInvalid, true}, ErrorCase{"NotJson", "{", kInvalid, true},
        ErrorCase{"TrailingText", R"({"connectors":{}} x)", kInvalid, true},
        ErrorCase{"SecondRootMember", R"({"connectors":{},"x":1})", kInvalid, true},
        ErrorCase{"RepeatedRootMember", R"({"connectors":{},"connectors":{}})", kInvalid, true},
        ErrorCase{"RepeatedConnectorMember", one("a", R"({"transport":"stdio","command":"a","command":"b"})"), kInvalid, true},
        ErrorCase{"NoTransport", one("a", R"({"command":"/bin/x"})"), kInvalid, true},
        ErrorCase{"TransportInCapitals", one("a", R"({"transport":"STDIO","command":"/bin/x"})"), kInvalid, true},
        ErrorCase{"OtherTransport", one("a", R"({"transport":"sse","url":"https://x.example"})"), kInvalid, true},
        ErrorCase{"StdioWithEnvMap", one("a", stdio(R"(,"env":{"A":"1"})")), kInvalid, true},
        ErrorCase{"HttpWithHeaders", one("a", R"({"transport":"http","url":"https://x.example","headers":{}})"), kInvalid, true},
        ErrorCase{"ArgsNull", one("a", stdio(R"(,"args":null)")), kInvalid, true},
        ErrorCase{"ArgsOfNumbers", one("a", stdio(R"(,"args":[1])")), kInvalid, true},
        ErrorCase{"ArgsNested100000Deep", one("a", stdio(R"(,"args":)" + std::string(100'000, '[') + std::string(100'000, ']'))),
                  kInvalid, true},
        ErrorCase{"NameOf65", one(std::string(65, 'n'), stdio("")), "Invalid connector name"},
        ErrorCase{"EmptyName", one("", stdio("")), "Invalid connector name"},
        ErrorCase{"NameWithDot", one("a.b", stdio("")), "Invalid connector name"},
        ErrorCase{"NameWithSpace", one("a b", stdio("")), "Invalid connector name"},
        ErrorCase{"NameNotAscii", one("\xc3\xa9", stdio("")), "Invalid connector name"},
        // The first broken entry in byte order decides: "Z" sorts before "a".
        ErrorCase{"FirstInByteOrder",
                  R"({"connectors":{"a":{"transport":"stdio","command":" "},"Z.":)" + stdio("") + "}}",
                  "Invalid connector name"},
        ErrorCase{"SpacesOnlyCommand", one("a", R"({"transport":"stdio","command":" \t "})"), "Invalid connector command"},
        ErrorCase{"CommandEndingInLineFeed", one("a", R"({"transport":"stdio","command":"/bin/x\n"})"), "Invalid connector command"},
        ErrorCase{"CommandWithReturn", one("a", R"({"transport":"stdio","command":"/bin/\rx"})"), "Invalid connector command"},
        ErrorCase{"NoBreakSpaceCommand", one("a", R"({"transport":"stdio","command":"\u00a0"})"), "Invalid connector command"},
        ErrorCase{"EmptyEnvName", one("a", stdio(R"(,"pass_env":[""])")), "Invalid environment variable name"},
        ErrorCase{"EnvNameWithHyphen", one("a", stdio(R"(,"pass_env":["A-B"])")), "Invalid environment variable name"},
        ErrorCase{"EnvNameTrailingSpace", one("a", stdio(R"(,"pass_env":["A "])")), "Invalid environment variable name"},
        ErrorCase{"NotAUrl", one("a", R"({"transport":"http","url":"not a url"})"), "Invalid MCP URL: ", true},
        ErrorCase{"HttpElsewhere", one("a", R"({"transport":"http","url":"http://example.com/"})"), kUrlRule},
        ErrorCase{"HttpOnOtherLoopback", one("a", R"({"transport":"http","url":"http://127.0.0.2/"})"), kUrlRule},
        ErrorCase{"WebSocket", one("a", R"({"transport":"http","url":"wss://x.example/"})"), kUrlRule},
        ErrorCase{"File", one("a", R"({"transport":"http","url":"file:///tmp/x"})"), kUrlRule},
        ErrorCase{"UserName", one("a", R"({"transport":"http","url":"https://u@x.example/"})"), kUrlRule},
        ErrorCase{"UserAndPassword", one("a", R"({"transport":"http","url":"https://u:p@x.example/"})"), kUrlRule},
        ErrorCase{"EmptyQuery", one("a", R"({"transport":"http","url":"https://x.example/?"})"), kUrlRule},
        ErrorCase{"EmptyFragment", one("a", R"({"transport":"http","url":"https://x.example/#"})"), kUrlRule}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.label); });

// A fault of shape is placed like a syntax fault: at the member or connector name it belongs to.
TEST(Registry, ShapeFaultsNameTheirPlace) {
  // Columns count from 1 and point at the closing quote of the name: in {"connectors":{},"x":1}
  // the name "x" takes columns 18 to 20, so 20 is reported. A member missing from the root has no
  // name to point at and is placed at the opening brace, column 1. Faults inside a connector are
  // placed at the connector's name, even when the message names its transport.
  const struct {
    std::string text;
    std::string ends_with;
  } cases[] = {
      {"{}", "missing member \"connectors\" at line 1 column 1"},
      {R"({"connectors":{},"x":1})", "unknown member \"x\" at line 1 column 20"},
      {R"({"connectors":[]})", "connectors must be an object at line 1 column 13"},
      {"{\n  \"connectors\": {\n    \"a\": {\"command\": \"/bin/x\"}\n  }\n}",
       "connectors.a: missing member \"transport\" at line 3 column 7"},
      {"{\"connectors\": {\n\"b\": {\"transport\": \"sse\", \"url\": \"https://x.example\"}}}",
       "connectors.b.transport: unknown transport \"sse\" at line 2 column 3"},
      {"{\"connectors\": {\n\"c\": {\"transport\": \"http\", \"url\": \"https://x.example\", \"headers\": {}}}}",
       "connectors.c: unknown member \"headers\" at line 2 column 3"},
  };
  for (const auto& c : cases) {
    std::string error = load_error(c.text);
    EXPECT_TRUE(error.starts_with(kInvalid) && error.ends_with(c.ends_with)) << error;
  }
}

TEST(Registry, AcceptsTheEdgesOfEachRule) {
  std::vector<std::string> args(qc::kMaxStdioArgs, "\"x\"");
  std::string arg_list;
  // The comma goes before each item except the first, when the list is still empty.
  for (const auto& a : args) arg_list += (arg_list.empty() ? "" : ",") + a;
  // These must all load: no connectors at all, a command path with a space, variable names that
  // start with a digit or repeat, and plain http to localhost in either case or to the IPv4 and
  // IPv6 loopback addresses.
  for (const std::string& text :
       {std::string(R"({"connectors":{}})"), one(std::string(64, 'n'), stdio("")),
        one("a", R"({"transport":"stdio","command":"/opt/My Server/bin"})"), one("a", stdio(R"(,"args":[)" + arg_list + "]")),
        one("a", stdio(R"(,"pass_env":["ABC","_x","9LIVES","A","A"])")),
        one("a", R"({"transport":"http","url":"https://x.example:8443/a/b"})"),
        one("a", R"({"transport":"http","url":"http://localhost/mcp"})"),
        one("a", R"({"transport":"http","url":"http://LOCALHOST:9/"})"),
        one("a", R"({"transport":"http","url":"http://127.0.0.1:8080/mcp"})"),
        one("a", R"({"transport":"http","url":"http://[::1]/"})")}) {
    EXPECT_EQ(load_error(text), "") << text;
  }
  // One argument over the limit is refused, with the same message as a blank command.
  EXPECT_EQ(load_error(one("a", stdio(R"(,"args":[)" + arg_list + R"(,"x"])"))), "Invalid connector command");
}
