// The command line as a user meets it: the built executable run with argument vectors, its standard
// output, standard error and exit status.
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/usage.h"
#include "main/entry_test_util.h"
#include "test_support/temp_dir.h"

namespace qt = quorvel::test;
namespace fs = std::filesystem;

namespace {

// One argument vector, named for the test list, with what the user sees.
struct CliCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// The case's name, which CTest's list also shows (the arguments may be bytes that are not text).
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

const std::string kHelp = std::string(quorvel::main::kUsageText) + "\n";
const std::string kNoBrowser = "error: the browser start was stopped by the test hook\n";
const std::string kBadName = "error: Profile names use 1\u201340 letters, numbers or hyphens\n";

const std::vector<CliCase> kCases = {
    {"LongHelp", {"--help"}, kHelp, "", 0},
    {"ShortHelp", {"-h"}, kHelp, "", 0},
    {"HelpWordIgnoresTheRest", {"help", "ignored", "--frobnicate"}, kHelp, "", 0},
    {"NoArguments", {}, "", kNoBrowser, 1},
    {"UpperCaseHelpIsAnAddress", {"HELP"}, "", kNoBrowser, 1},
    {"SingleDashIsAnAddress", {"-x"}, "", kNoBrowser, 1},
    {"EmptyArgument", {""}, "", kNoBrowser, 1},
    {"Address", {"https://example.com/"}, "", kNoBrowser, 1},
    {"AgentWithAddress", {"--agent", "https://example.com/"}, "", kNoBrowser, 1},
    {"ProfileWithoutName", {"--profile"}, "", "error: --profile needs a name\n", 1},
    {"ProfileWithUnderscore", {"--profile", "a_b"}, "", kBadName, 1},
    {"ProfileOfFortyOneLetters", {"--profile", std::string(41, 'a')}, "", kBadName, 1},
    {"ProfileEmpty", {"--profile", ""}, "", kBadName, 1},
    {"ProfileNotAscii", {"--profile", "caf\xc3\xa9"}, "", kBadName, 1},
    {"ProfileTwice", {"--profile", "a", "--profile", "a"}, "", "error: Only one profile may be selected\n", 1},
    {"SecondProfileBad", {"--profile", "a", "--profile", "b_"}, "", kBadName, 1},
    {"BadProfileBeforeUnknownOption", {"--profile", "bad_", "--frobnicate"}, "", kBadName, 1},
    {"ProfileWithEquals", {"--profile=work"}, "", "error: unknown option --profile=work; see quorvel --help\n", 1},
    {"UnknownOption", {"--frobnicate"}, "", "error: unknown option --frobnicate; see quorvel --help\n", 1},
    {"DoubleDash", {"x", "--"}, "", "error: unknown option --; see quorvel --help\n", 1},
    {"TwoAddresses", {"a", "b"}, "", "error: expected at most one URL; see quorvel --help\n", 1},
    {"MainProfileWithoutAgent", {"--main-profile"}, "",
     "error: --allow-sensitive and --main-profile only apply with --agent\n", 1},
    {"HeadlessMainProfile", {"--headless", "--main-profile"}, "",
     "error: --headless requires an isolated agent profile; omit --main-profile.\n", 1},
    {"ControlPortWithoutNumber", {"--control-port"}, "", "error: --control-port needs a port number\n", 1},
    {"ControlPortTooHigh", {"--control-port=65536"}, "", "error: --control-port: 65536 is not a port number\n", 1},
    {"ScanWithoutFile",
     {"scan"},
     "",
     "error: quorvel scan no longer fetches pages: Quorvel never connects to a site on its own.\n"
     "Save the page first (in your browser: Save page as, HTML only), then run:\n"
     "quorvel scan --file <PATH> [--url <URL>]\n",
     1},
    {"ScanOfMissingFile", {"scan", "--file", "x.html"}, "", "error: reading x.html: No such file or directory\n", 1},
    {"EvalWithoutGold", {"eval"}, "", "error: eval needs --gold <file>\n\n" + std::string(quorvel::main::kUsageText) + "\n", 1},
    {"FeaturesWithoutGold", {"features"}, "",
     "error: features needs --gold <file>\n\n" + std::string(quorvel::main::kUsageText) + "\n", 1},
    {"Connect", {"connect", "--config", "no-such-registry.json", "list"}, "",
     "error: Cannot read connector registry: No such file or directory\n", 1},
    // Standard input at its end: the server stops at once, having answered nothing.
    {"Mcp", {"mcp"}, "", "", 0},
    {"McpHeadlessMainProfile", {"mcp", "--headless", "--main-profile"}, "",
     "error: Choose either --main-profile or --separate-profile, not both.\n", 1},
    {"McpSeparateAndMainProfile", {"mcp", "--separate-profile", "--main-profile"}, "",
     "error: Choose either --main-profile or --separate-profile, not both.\n", 1},
    {"McpWord", {"mcp", "word"}, "", "error: unknown argument word for quorvel mcp; see quorvel --help\n", 1},
    {"McpProfile", {"mcp", "--profile", "x"}, "", "error: unknown argument --profile for quorvel mcp; see quorvel --help\n", 1},
    // A DevTools port in either form keeps "--main-profile" out of the rewritten list, so the refusal is
    // the DevTools one and not the main-profile combination.
    {"McpCdpPortJoined", {"mcp", "--cdp-port=9222"}, "",
     "error: --cdp-port needs WebView2 (Windows). On Linux use --agent and the control API or `quorvel mcp`.\n", 1},
    {"McpRemoteDebuggingPort", {"mcp", "--remote-debugging-port", "9222"}, "",
     "error: --cdp-port needs WebView2 (Windows). On Linux use --agent and the control API or `quorvel mcp`.\n", 1},
    {"AgentCdpPortMainProfile", {"--agent", "--cdp-port", "9222", "--main-profile"}, "",
     "error: --cdp-port can't be combined with --main-profile: the DevTools port has no token, so any program "
     "on this computer could use your signed-in sessions. Use the control API or `quorvel mcp` with "
     "--main-profile instead.\n",
     1},
    {"AddressNotUtf8", {"https://example.com/\xff"}, "", "error: argument 1 is not valid UTF-8 text\n", 1},
};

}  // namespace

// Each argument vector is a test of its own, in a home of its own: one process per test, so a slow start
// of one never eats into another's time.
class ArgumentVector : public testing::TestWithParam<CliCase> {};

TEST_P(ArgumentVector, GivesItsOutputAndStatus) {
  const CliCase& c = GetParam();
  std::string shown;
  for (const auto& a : c.args) shown += "[" + a + "] ";
  SCOPED_TRACE(shown);
  qt::TempDir home;
  // Only quorvel-testing stops at the browser's start; the refusals come from the product itself.
  auto run = c.err == kNoBrowser ? qt::run_quorvel_testing : qt::run_quorvel;
  auto r = run(c.args, qt::options_with_home(home.path()));
  EXPECT_TRUE(r.exited(c.status)) << "status " << r.exit_status << " signal " << r.term_signal;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // Only the refusals after a good profile name got as far as the lock; none of them left a data folder
  // besides the named profiles' own.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home.path() / ".local/share/quorvel", ec))
    EXPECT_EQ(e.path().filename(), "profiles");
}

INSTANTIATE_TEST_SUITE_P(CommandLine, ArgumentVector, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CliCase>& info) { return info.param.name; });

TEST(CommandLine, HelpPrintsTheDocumentedUsageText) {
  std::ifstream in(std::string(QUORVEL_FIXTURES) + "/app/usage.txt", std::ios::binary);
  std::string documented((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(std::count(documented.begin(), documented.end(), '\n'), 36);
  qt::TempDir home;
  auto r = qt::run_quorvel({"--help"}, qt::options_with_home(home.path()));
  EXPECT_TRUE(r.exited(0));
  EXPECT_EQ(r.out, documented + "\n");
}

TEST(CommandLine, FailedWriteOfStandardOutputIsAFailure) {
  qt::TempDir home;
  const std::string page = std::string(QUORVEL_FIXTURES) + "/analysis/builder_site.html";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"scan", "--file", page, "--url", "https://example.lovable.app/", "--json"},
        {"scan", "--file", page}}) {
    auto options = qt::options_with_home(home.path());
    options.stdout_path = "/dev/full";
    auto r = qt::run_quorvel(args, options);
    EXPECT_TRUE(r.exited(1)) << args.front() << " status " << r.exit_status;
    EXPECT_EQ(r.err, "error: writing standard output: No space left on device\n") << args.front();
  }
}

TEST(CommandLine, StartUpHandsTheBrowserItsAddressAndTheMcpServerItsRewrittenArguments) {
  struct ProbeCase {
    std::vector<std::string> args;
    std::string first_line;
    std::string options_line;
    std::string profile_suffix;  // after the data folder
  };
  const std::vector<ProbeCase> cases = {
      {{}, "browser url=none", "agent=0 headless=0 main_profile=0 allow_sensitive=0 control_port=0", ""},
      {{"-x"}, "browser url=[-x]", "agent=0 headless=0 main_profile=0 allow_sensitive=0 control_port=0", ""},
      {{"HELP"}, "browser url=[HELP]", "agent=0 headless=0 main_profile=0 allow_sensitive=0 control_port=0", ""},
      {{"--agent", "a.example"}, "browser url=[a.example]",
       "agent=1 headless=0 main_profile=0 allow_sensitive=0 control_port=0", "/agent"},
      {{"--control-port", "9000", "--main-profile"}, "browser url=none",
       "agent=1 headless=0 main_profile=1 allow_sensitive=0 control_port=9000", ""},
      {{"--profile", "Work-1"}, "browser url=none",
       "agent=0 headless=0 main_profile=0 allow_sensitive=0 control_port=0", "/profiles/work-1"},
      {{"mcp"}, "mcp args=--agent --main-profile",
       "agent=1 headless=0 main_profile=1 allow_sensitive=0 control_port=0", ""},
      {{"mcp", "--main-profile", "--allow-sensitive"}, "mcp args=--agent --main-profile --allow-sensitive",
       "agent=1 headless=0 main_profile=1 allow_sensitive=1 control_port=0", ""},
      {{"mcp", "--separate-profile"}, "mcp args=--agent",
       "agent=1 headless=0 main_profile=0 allow_sensitive=0 control_port=0", "/agent"},
      {{"mcp", "--headless", "--control-port=+8080"}, "mcp args=--agent --headless --control-port=+8080",
       "agent=1 headless=1 main_profile=0 allow_sensitive=0 control_port=8080", "/agent"},
  };
  qt::TempDir home;
  const std::string data = (home.path() / ".local/share/quorvel").string();
  for (const auto& c : cases) {
    auto o = qt::options_with_home(home.path());
    o.stdin_text = "";
    auto r = qt::run_process(qt::entry_probe(), c.args, o);
    ASSERT_TRUE(r.exited(0)) << c.first_line << ": " << r.err;
    EXPECT_EQ(r.out, c.first_line + "\ndata_dir=" + data + "\nprofile_dir=" + data + c.profile_suffix + "\n" +
                         c.options_line + "\nprofile_lock=" +
                         (c.profile_suffix.starts_with("/profiles") ? "held" : "none") + "\nrunning\n");
  }
  EXPECT_TRUE(fs::exists(home.path() / ".local/share/quorvel/profiles/work-1/profile.lock"));
}

TEST(CommandLine, ProfileFolderFollowsTheEnvironment) {
  qt::TempDir home, elsewhere;
  auto probe = [&](std::map<std::string, std::string> env, std::vector<std::string> args = {}) {
    auto o = qt::options_with_home(home.path());
    for (auto& [k, v] : env) o.env[k] = v;
    o.stdin_text = "";
    auto r = qt::run_process(qt::entry_probe(), args, o);
    EXPECT_TRUE(r.exited(0)) << r.err;
    auto at = r.out.find("profile_dir=");
    return r.out.substr(at + 12, r.out.find('\n', at) - at - 12);
  };
  const std::string data = (home.path() / ".local/share/quorvel").string();
  const std::string f = (elsewhere.path() / "F").string();
  EXPECT_EQ(probe({}), data);
  EXPECT_EQ(probe({{"XDG_DATA_HOME", elsewhere.path().string()}}), elsewhere.path().string() + "/quorvel");
  EXPECT_EQ(probe({{"XDG_DATA_HOME", "relative/data"}}), data);
  EXPECT_EQ(probe({{"QUORVEL_PROFILE_DIR", f}}), f);
  EXPECT_EQ(probe({{"QUORVEL_PROFILE_DIR", f}}, {"--agent"}), f + "/agent");
  EXPECT_EQ(probe({{"TOLVINA_PROFILE_DIR", f}}), f);
  EXPECT_EQ(probe({{"PLONIX_PROFILE_DIR", f}}), f);
  EXPECT_EQ(probe({{"TOLVINA_PROFILE_DIR", f + "-t"}, {"PLONIX_PROFILE_DIR", f + "-p"}}), f + "-t");
  // Set but empty: no override, and the earlier names are not consulted.
  EXPECT_EQ(probe({{"QUORVEL_PROFILE_DIR", ""}, {"TOLVINA_PROFILE_DIR", f}}), data);
  // A named profile wins over the variable.
  EXPECT_EQ(probe({{"QUORVEL_PROFILE_DIR", f}}, {"--profile", "w"}), data + "/profiles/w");
  // A HOME that is empty or names a file is replaced by the account's home before anything starts.
  const fs::path file = elsewhere.path() / "a-file";
  std::ofstream(file) << "x";
  for (const std::string& home_value : {std::string(), file.string()}) {
    EXPECT_EQ(probe({{"HOME", home_value}, {"QUORVEL_PROFILE_DIR", f}}), f) << home_value;
    EXPECT_EQ(probe({{"HOME", home_value}, {"QUORVEL_PROFILE_DIR", f}}, {"mcp", "--separate-profile"}), f + "/agent") << home_value;
  }
}
