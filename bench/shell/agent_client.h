// What the benchmarks that drive an "--agent" browser through its control service share: one request on a
// connection of its own, and starting the browser with a profile of its own and reading its control record.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/json.h"
#include "browser_runs.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace quorvel::bench {

// One request on a connection of its own; the answer's body parsed, or a string saying what went wrong.
inline base::json post(uint16_t port, const std::string& token, const std::string& op, const base::json& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "not connected";
  }
  const std::string text = body.dump();
  const std::string request = "POST /v1/" + op + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                              "\r\nConnection: close\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
  for (std::size_t off = 0; off < request.size();) {
    ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      ::close(fd);
      return "send failed";
    }
    off += static_cast<std::size_t>(n);
  }
  std::string answer;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return "no answer";
  return base::json::parse(answer.substr(end + 4), nullptr, false);
}

struct Agent {
  test::TempDir home;
  std::unique_ptr<test::ChildProcess> process;
  uint16_t port = 0;
  std::string token;
};

// Starts "--agent" with `settings` on the drawing path asked for (and `env` beside) and reads its control
// record; false when it did not answer within two minutes.
// `program`: another build of the test executable, when not empty.
inline bool start_agent(Agent& a, bool cairo, const base::json& settings,
                        const std::map<std::string, std::string>& env = {}, const std::string& program = {}) {
  using namespace std::chrono;
  namespace fs = std::filesystem;
  fs::path dir = a.home.path() / "data/quorvel/agent";
  fs::create_directories(dir);
  std::ofstream(dir / "state.json")
      << base::json{{"tours", {{"quorvel-intro", {{"version", 1}, {"status", "dismissed"}}}}}, {"settings", settings}}.dump();
  test::ProcessOptions o;
  o.env["XDG_DATA_HOME"] = (a.home.path() / "data").string();
  o.env["XDG_CONFIG_HOME"] = (a.home.path() / "config").string();
  o.env["XDG_CACHE_HOME"] = (a.home.path() / "cache").string();
  o.env["HOME"] = a.home.path().string();
  for (const auto& [k, v] : env) o.env[k] = v;
  o.unset_env = {"QUORVEL_PROFILE_DIR"};
  set_drawing_path(o, cairo);
  o.timeout = std::chrono::seconds(900);
  a.process = std::make_unique<test::ChildProcess>(program.empty() ? test::quorvel_testing_executable() : program,
                                                    std::vector<std::string>{"--agent"}, o);
  for (auto until = steady_clock::now() + seconds(120); steady_clock::now() < until;
       std::this_thread::sleep_for(milliseconds(100))) {
    std::ifstream in(dir / "control.json");
    base::json control = base::json::parse(in, nullptr, false);
    if (!control.is_object() || !control.contains("token")) continue;
    a.token = control.value("token", "");
    const std::string url = control.value("url", "");
    a.port = static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    if (post(a.port, a.token, "status", base::json::object()).value("ok", false)) return true;
  }
  return false;
}

}  // namespace quorvel::bench
