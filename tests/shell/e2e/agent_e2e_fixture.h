// A real "--agent" browser for the control service's e2e tests: its control record read, requests sent over
// loopback with its token, pages from a fixture server.
#pragma once

#include <filesystem>
#include <fstream>

#include "agent/service_fixture.h"
#include "shell/e2e/browser_support.h"
#include "shell/e2e/screen_support.h"
#include "test_support/http_server.h"

namespace quorvel::shell::test {

namespace fs = std::filesystem;

inline qt::HttpResponse html(std::string body) { return qt::HttpResponse::text(200, std::move(body), "text/html"); }

// The agent profile gets the intro tour recorded as seen, as the e2e harness does for the main profile, and
// `settings` (when given) as its stored settings.
inline void mark_agent_intro_seen(const fs::path& data, const base::json& settings = base::json::object()) {
  fs::path dir = data / "quorvel" / "agent";
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  base::json state{{"tours", {{"quorvel-intro", {{"version", 1}, {"status", "dismissed"}}}}}};
  if (!settings.empty()) state["settings"] = settings;
  std::ofstream(dir / "state.json") << state.dump();
  fs::permissions(dir / "state.json", fs::perms::owner_read | fs::perms::owner_write);
}

struct AgentBrowserE2e : ::testing::Test {
  qt::TempDir data, home;
  qt::HttpServer server;
  std::optional<PrivateDisplay> display;
  std::unique_ptr<Browser> b;
  std::string token;
  uint16_t port = 0;
  // Set before launch: the agent profile's stored settings, and variables added to the browser's environment.
  base::json agent_settings = base::json::object();
  std::map<std::string, std::string> launch_env;

  // Starts "--agent" (and `args`) and reads the control record; on a display of its own when asked.
  void launch(bool own_display = false, std::vector<std::string> args = {}) {
    mark_agent_intro_seen(data.path(), agent_settings);
    std::map<std::string, std::string> env = launch_env;
    env["HOME"] = home.path().string();
    if (own_display) {
      display.emplace();
      ASSERT_FALSE(display->name().empty());
      env["DISPLAY"] = display->name();
    }
    args.insert(args.begin(), "--agent");
    b = std::make_unique<Browser>(data.path(), args, env);
    ASSERT_TRUE(b->wait_ready()) << b->process().err_so_far();
    fs::path record = data.path() / "quorvel" / "agent" / "control.json";
    ASSERT_TRUE(eventually([&] { return fs::exists(record); })) << b->process().err_so_far();
    std::ifstream in(record);
    auto control = base::json::parse(in, nullptr, false);
    token = control.value("token", "");
    const std::string url = control.value("url", "");
    port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
  }
  base::json api(const std::string& op, const base::json& body = base::json::object()) {
    agent::test::RawClient client(port);
    EXPECT_TRUE(client.connected());
    client.send(agent::test::request(op, token, body.dump()));
    return base::json::parse(agent::test::body_of(client.read_response()), nullptr, false);
  }
  base::json result(const std::string& op, const base::json& body = base::json::object()) {
    base::json answer = api(op, body);
    EXPECT_EQ(answer.value("ok", false), true) << op << " " << body << ": " << answer;
    base::json out = answer.is_object() ? answer.value("result", base::json()) : base::json();
    return out.is_null() ? base::json::object() : out;
  }
};

}  // namespace quorvel::shell::test
