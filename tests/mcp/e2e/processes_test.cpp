// Whole processes on one profile: `quorvel mcp --headless` servers (quorvel-mcp) that start the real headless
// browser beside them and share it through their leases, and the browser's lease watchdog on its own.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "agent/mcp_leases.h"
#include "mcp/control_stub.h"
#include "shell/e2e/browser_support.h"

namespace quorvel::mcp {
namespace {

namespace fs = std::filesystem;
using base::json;
using shell::test::eventually;
using shell::test::kPatience;
using namespace std::chrono_literals;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Running: present in the process table and not a zombie waiting to be collected.
bool alive(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

pid_t parent_of(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state = 0;
  pid_t ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// The browsers running on `profile`: quorvel-browser processes whose environment names it.
std::vector<pid_t> browsers_of(const fs::path& profile) {
  std::vector<pid_t> found;
  const std::string wanted = "QUORVEL_PROFILE_DIR=" + profile.string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const std::string exe = fs::read_symlink(e.path() / "exe", link_ec).filename().string();
    if (link_ec || !exe.starts_with("quorvel-browser")) continue;
    const std::string env = read_text(e.path() / "environ");
    std::istringstream vars(env);
    for (std::string var; std::getline(vars, var, '\0');) {
      if (var == wanted) found.push_back(std::stoi(name));
    }
  }
  return found;
}

// One `quorvel mcp --headless` on a pipe.
class Server {
 public:
  explicit Server(const fs::path& profile) : child_(QUORVEL_MCP_EXECUTABLE, {"mcp", "--headless"}, options(profile)) {}

  pid_t pid() const { return child_.pid(); }
  // Sends one tools/call; `answer` waits for it.
  int send(const std::string& tool, const json& args = json::object()) {
    const int id = ++next_id_;
    child_.write_stdin(
        json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}}
            .dump() +
        "\n");
    return id;
  }
  json answer(int id) {
    const std::string needle = "{\"id\":" + std::to_string(id) + ",";
    if (!child_.wait_for_output(needle, kPatience)) return nullptr;
    const std::string out = child_.out_so_far();
    const auto at = out.find(needle);
    return json::parse(out.substr(at, out.find('\n', at) - at), nullptr, false);
  }
  json call(const std::string& tool, const json& args = json::object()) { return answer(send(tool, args)); }
  test::ProcessResult close() {
    child_.close_stdin();
    return child_.wait();
  }

 private:
  static test::ProcessOptions options(const fs::path& profile) {
    test::ProcessOptions o;
    o.env = {{"QUORVEL_PROFILE_DIR", profile.string()}, {"XDG_DATA_HOME", (profile.parent_path() / "data").string()}};
    o.unset_env = {"QUORVEL_MCP_LEASED"};
    o.keep_stdin_open = true;
    o.timeout = 600s;
    return o;
  }
  test::ChildProcess child_;
  int next_id_ = 0;
};

bool succeeded(const json& answer) {
  return answer.is_object() && answer.contains("result") && answer["result"].value("isError", true) == false;
}
std::string first_text(const json& answer) {
  if (!answer.is_object() || !answer.contains("result")) return answer.dump();
  return answer["result"]["content"][0].value("text", "");
}

struct McpProcesses : ::testing::Test {
  test::TempDir dir;
  fs::path profile = dir.path() / "profile";
  fs::path agent = profile / "agent";  // `mcp --headless` is the agent's own profile
  fs::path leases = agent / agent::kMcpLeasesFolderName;
  fs::path lease_of(pid_t pid) const { return leases / (std::to_string(pid) + ".lease"); }
  pid_t recorded_browser() const {
    auto record = json::parse(read_text(agent / "control.json"), nullptr, false);
    return record.is_object() ? record.value("pid", -1) : -1;
  }
};

TEST_F(McpProcesses, TwoServersAtOnceShareOneBrowserThatOutlivesItsStarter) {
  Server a(profile), b(profile);
  const int ask_a = a.send("browser_status"), ask_b = b.send("browser_status");
  const json from_a = a.answer(ask_a), from_b = b.answer(ask_b);
  ASSERT_TRUE(succeeded(from_a)) << from_a;
  ASSERT_TRUE(succeeded(from_b)) << from_b;

  // The start lock let one of them start the browser; the other found it under the lock.
  const auto browsers = browsers_of(profile);
  ASSERT_EQ(browsers.size(), 1u);
  const pid_t browser = browsers.front();
  EXPECT_EQ(recorded_browser(), browser);
  const pid_t parent = parent_of(browser);
  ASSERT_TRUE(parent == a.pid() || parent == b.pid()) << parent;
  Server& starter = parent == a.pid() ? a : b;
  Server& other = parent == a.pid() ? b : a;
  const pid_t starter_pid = starter.pid(), other_pid = other.pid();
  EXPECT_TRUE(fs::exists(lease_of(starter_pid)));
  EXPECT_TRUE(fs::exists(lease_of(other_pid)));

  // The starter leaves: the other's live lease keeps its child running.
  auto starter_done = starter.close();
  EXPECT_TRUE(starter_done.exited(0)) << starter_done.err;
  EXPECT_FALSE(fs::exists(lease_of(starter_pid)));
  EXPECT_TRUE(alive(browser));
  const json again = other.call("browser_status");
  EXPECT_TRUE(succeeded(again)) << again;
  EXPECT_EQ(recorded_browser(), browser);

  // The last client leaves: nobody holds a lease, so the browser's watchdog ends it.
  auto other_done = other.close();
  EXPECT_TRUE(other_done.exited(0)) << other_done.err;
  EXPECT_FALSE(fs::exists(lease_of(other_pid)));
  EXPECT_TRUE(eventually([&] { return !alive(browser); }));
  EXPECT_FALSE(fs::exists(agent / "control.json"));
}

TEST_F(McpProcesses, StaleControlRecordIsSkippedByItsTimeAndTheLastClientStopsItsChild) {
  // A record left behind by an earlier browser, whose address answers only from the third status on: a
  // server that probed it while waiting for its own browser would take it for that browser.
  testing::ControlStub stub(agent);
  stub.publish();
  fs::last_write_time(agent / "control.json", fs::file_time_type::clock::now() - 1h);
  std::atomic<int> statuses{0};
  stub.set("status", [&](const json&) {
    if (++statuses <= 2) return test::HttpResponse::text(500, "starting");
    return test::HttpResponse::json(R"({"ok":true,"result":{"stub":true}})");
  });

  Server server(profile);
  const json tabs = server.call("browser_tabs", {{"action", "list"}});
  ASSERT_TRUE(succeeded(tabs)) << tabs;
  EXPECT_EQ(first_text(tabs).find("stub"), std::string::npos);
  // The probe before the start lock and the one under it; none while waiting.
  EXPECT_EQ(statuses.load(), 2);
  const auto browsers = browsers_of(profile);
  ASSERT_EQ(browsers.size(), 1u);
  EXPECT_EQ(recorded_browser(), browsers.front());

  // No other client holds a lease: the child goes with its server, and its records with it.
  auto done = server.close();
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_FALSE(alive(browsers.front()));
  EXPECT_FALSE(fs::exists(agent / "control.json"));
  EXPECT_FALSE(fs::exists(lease_of(server.pid())));
}

TEST_F(McpProcesses, StaleLeaseAtStartLeavesTheBrowserToItsSlowClient) {
  fs::create_directories(leases);
  fs::permissions(profile, fs::perms::owner_all);
  std::ofstream(leases / "1.lease") << "1";  // pid 1 did not start at second 1: stale
  test::ProcessOptions o;
  o.env = {{"QUORVEL_PROFILE_DIR", profile.string()},
           {"XDG_DATA_HOME", (dir.path() / "data").string()},
           {"QUORVEL_MCP_LEASED", "1"}};
  o.timeout = 600s;
  test::ChildProcess browser(QUORVEL_BROWSER_EXECUTABLE, {"--agent", "--headless"}, o);
  ASSERT_TRUE(eventually([&] { return fs::exists(agent / "control.json"); })) << browser.err_so_far();
  const auto up = std::chrono::steady_clock::now();

  // Each stale lease the watchdog deletes proves one more poll. Keep it polling well past the 3-second rule
  // that a live lease, once seen, starts: the stale one must not have started it.
  for (int round = 0; round < 2 || std::chrono::steady_clock::now() < up + 5s; ++round) {
    std::ofstream(leases / "2.lease") << "2";
    ASSERT_TRUE(eventually([&] { return !fs::exists(leases / "2.lease") || !alive(browser.pid()); }));
    ASSERT_TRUE(alive(browser.pid())) << "the browser quit under its client: " << browser.err_so_far();
  }
  ASSERT_TRUE(fs::exists(agent / "control.json"));

  // The client's lease comes at last; once it is gone again, the browser quits by itself.
  auto lease = agent::write_mcp_lease(leases);
  ASSERT_TRUE(lease) << lease.error().to_string();
  for (int round = 0; round < 2; ++round) {
    std::ofstream(leases / "2.lease") << "2";
    ASSERT_TRUE(eventually([&] { return !fs::exists(leases / "2.lease"); }));
  }
  ASSERT_TRUE(alive(browser.pid()));
  fs::remove(*lease);
  auto done = browser.wait();
  EXPECT_TRUE(done.exited(0)) << done.err;
  EXPECT_NE(done.err.find("agent mode: no MCP client is using this headless browser; quitting"), std::string::npos)
      << done.err;
}

}  // namespace
}  // namespace quorvel::mcp
