// A loopback stand-in for a browser's control service: answers "/v1/<op>" from a table of results, records
// what was sent, and publishes its connection record in a temporary profile folder (QUORVEL_PROFILE_DIR).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "base/json.h"
#include "test_support/http_server.h"
#include "test_support/temp_dir.h"

namespace quorvel::mcp::testing {

inline constexpr const char* kStubToken = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline constexpr const char* kStubWindow = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
inline constexpr const char* kStubNonce = "cccccccccccccccccccccccccccccccccccccccccccccccc";

class ControlStub {
 public:
  // Answers an operation: its body in, a whole HTTP response out.
  using Answer = std::function<test::HttpResponse(const base::json& body)>;

  explicit ControlStub(const std::filesystem::path& profile) : profile_(profile) {
    server_.route_prefix("/v1/", [this](const test::HttpRequest& r) {
      const std::string op = r.path.substr(4);
      base::json body = base::json::parse(r.body, nullptr, false);
      Answer answer;
      {
        std::lock_guard lock(mu_);
        sent_.push_back({op, body});
        auto it = answers_.find(op);
        if (it != answers_.end()) answer = it->second;
      }
      if (answer) return answer(body);
      return test::HttpResponse::json(base::json{{"ok", true}, {"result", base::json::object()}}.dump());
    });
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // "control.json" in the profile folder; with a window id when `with_id`.
  void publish(bool with_id = false, std::string token = kStubToken) const {
    std::filesystem::create_directories(profile_);
    base::json record = {{"url", url()}, {"token", token}, {"pid", ::getpid()}};
    if (with_id) record["id"] = kStubWindow;
    std::ofstream(profile_ / "control.json") << record.dump();
  }
  // The window's file in the registry folder ("connections" in the profile folder), pointing at this stub.
  void publish_window(const std::string& window, std::string token = kStubToken) const {
    std::filesystem::create_directories(profile_ / "connections");
    base::json record = {{"url", url()}, {"token", token}, {"id", window}, {"pid", ::getpid()}};
    std::ofstream(profile_ / "connections" / (window + ".json")) << record.dump();
  }
  void answer(const std::string& op, base::json result) {
    set(op, [result](const base::json&) {
      return test::HttpResponse::json(base::json{{"ok", true}, {"result", result}}.dump());
    });
  }
  void set(const std::string& op, Answer a) {
    std::lock_guard lock(mu_);
    answers_[op] = std::move(a);
  }
  struct Sent {
    std::string op;
    base::json body;
  };
  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  // The operations sent to one window (by their "_window").
  std::vector<Sent> sent_to(const std::string& window) const {
    std::vector<Sent> out;
    for (const Sent& s : sent())
      if (s.body.is_object() && s.body.value("_window", "") == window) out.push_back(s);
    return out;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const Sent& s : sent()) out.push_back(s.op);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    sent_.clear();
  }
  test::HttpServer& server() { return server_; }

 private:
  std::filesystem::path profile_;
  test::HttpServer server_;
  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<Sent> sent_;
};

}  // namespace quorvel::mcp::testing
