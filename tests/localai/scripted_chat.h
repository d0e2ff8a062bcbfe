// A scripted local model server for tool-calling tests: "/api/chat" answers the queued replies in order
// (the last one again when the queue runs dry) and "/api/show" says the model is installed locally.
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include "base/json.h"
#include "test_support/http_server.h"

namespace quorvel::test {

class ScriptedChat {
 public:
  ScriptedChat() {
    server.route("/api/show", [](const HttpRequest&) { return HttpResponse::json(R"({"model_info":{}})"); });
    server.route("/api/chat", [this](const HttpRequest&) {
      std::lock_guard lock(mutex_);
      HttpResponse next = replies_.empty() ? HttpResponse::text(500, "no script") : replies_.front();
      if (replies_.size() > 1) replies_.pop_front();
      return next;
    });
  }
  void push(HttpResponse reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  // A reply whose message has this content and these tool calls (none when empty).
  void push_message(const std::string& content, base::json calls = base::json::array()) {
    base::json message = {{"role", "assistant"}, {"content", content}};
    if (!calls.empty()) message["tool_calls"] = std::move(calls);
    push(HttpResponse::json(base::dump_compact(base::json{{"message", message}, {"done", true}})));
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  // The bodies sent to "/api/chat", in order.
  std::vector<std::string> chat_bodies() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests())
      if (r.path == "/api/chat") out.push_back(r.body);
    return out;
  }

  HttpServer server;

 private:
  std::mutex mutex_;
  std::deque<HttpResponse> replies_;
};

inline base::json tool_call(const std::string& name, base::json arguments) {
  return {{"function", {{"name", name}, {"arguments", std::move(arguments)}}}};
}

}  // namespace quorvel::test
