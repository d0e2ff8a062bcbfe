/*
 * Matches JSON-RPC requests with their answers by id and replies to requests from the server.
 * request registers an entry, sends, then sleeps until on_message fills the entry, on_closed
 * records an end or the caller cancels. mu_ guards the id counter, the pending map and the closed
 * reason; it is not held while the transport sends, because a transport may call on_message from
 * inside send. start must run before requests, so that the transport has its sink.
 */
#include "connectors/mcp_client.h"

#include <fmt/format.h>

#include <thread>

#include "connectors/bounded.h"

namespace quorvel::connectors {

namespace {

// Runs `send` with a Cancel that triggers after `bound` or on the command's interruption.
base::Status send_within(std::chrono::milliseconds bound, const std::function<base::Status(const Cancel&)>& send) {
  Cancel limit;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  int relay = interruption().subscribe([&limit] { limit.trigger(); });
  std::thread watchdog([&] {
    std::unique_lock lock(mu);
    // False means the bound passed with done still unset. The lock is released before triggering,
    // so whatever the trigger runs does not hold mu.
    if (!cv.wait_for(lock, bound, [&] { return done; })) {
      lock.unlock();
      limit.trigger();
    }
  });
  base::Status status = send(limit);
  {
    // Set under mu, so the watchdog cannot miss it between testing done and going to sleep.
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  // The watchdog and the relay both use limit, so both are ended before it goes out of scope.
  watchdog.join();
  interruption().unsubscribe(relay);
  return status;
}

}  // namespace

McpClient::McpClient(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

// transport_ is declared first and destroyed last, so without this close its end could call
// on_closed after mu_ and closed_ are gone.
McpClient::~McpClient() { (void)close(); }

base::Status McpClient::start() { return transport_->start(this); }

base::Status McpClient::close() { return transport_->close(); }

base::Result<json> McpClient::request(const std::string& method, json params, const Cancel& cancel) {
  auto pending = std::make_shared<Pending>();
  int64_t id;
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::fail(*closed_);
    id = next_id_++;
    // Registered before sending, because the answer may arrive while send is still running.
    pending_.emplace(id, pending);
  }
  auto forget = [&] {
    std::lock_guard lock(mu_);
    pending_.erase(id);
  };
  json message = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  if (auto sent = transport_->send(message, cancel); !sent) {
    forget();
    if (cancel.triggered()) return base::fail("Operation cancelled");
    return std::unexpected(sent.error());
  }
  // Takes mu_ before notifying, so a cancel cannot slip between the waiter's test and its sleep.
  int wake = cancel.subscribe([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return pending->answer.has_value() || closed_.has_value() || cancel.triggered(); });
  // Once the entry is gone, on_message can no longer reach this answer, so it is read below
  // without the lock.
  pending_.erase(id);
  bool answered = pending->answer.has_value();
  std::optional<std::string> closed = closed_;
  lock.unlock();
  cancel.unsubscribe(wake);

  // An answer that is in wins over a cancel or a close that came at the same time.
  if (!answered) {
    if (!closed) {
      // Given up: the server may stop working on it.
      (void)send_within(scaled(kOwnMessageBound), [&](const Cancel& limit) {
        return notify("notifications/cancelled", {{"requestId", id}, {"reason", "The client gave up on the request"}},
                      limit);
      });
      return base::fail("Operation cancelled");
    }
    // Why the transport ended goes to the user with it ("Transport closed: ...").
    return base::fail(*closed);
  }
  json& answer = *pending->answer;
  // Code -32601 with message "x" gives "Mcp error: -32601: x". A missing code reads as 0, and
  // without a text message the whole error is shown as JSON.
  if (auto error = answer.find("error"); error != answer.end()) {
    std::string text = error->is_object() && error->contains("message") && (*error)["message"].is_string()
                           ? (*error)["message"].get<std::string>()
                           : base::dump_compact(*error);
    long long code = error->is_object() && error->contains("code") && (*error)["code"].is_number_integer()
                         ? (*error)["code"].get<long long>()
                         : 0;
    return base::fail(fmt::format("Mcp error: {}: {}", code, text));
  }
  auto result = answer.find("result");
  if (result == answer.end()) return base::fail("Mcp error: an answer holds neither a result nor an error");
  return std::move(*result);
}

base::Status McpClient::notify(const std::string& method, json params, const Cancel& cancel) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::fail(*closed_);
  }
  json message = {{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  return transport_->send(message, cancel);
}

void McpClient::answer_server_request(const json& message) {
  json reply = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
  if (message["method"] == "ping") {
    reply["result"] = json::object();
  } else {
    reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
  }
  (void)send_within(scaled(kOwnMessageBound), [&](const Cancel& limit) { return transport_->send(reply, limit); });
}

void McpClient::on_message(json message) {
  if (!message.is_object()) return;
  bool has_method = message.contains("method") && message["method"].is_string();
  if (has_method) {
    // Runs before mu_ is taken, since it sends through the transport and that may call back into
    // this object.
    if (message.contains("id")) answer_server_request(message);
    return;  // notifications need nothing
  }
  auto id = message.find("id");
  if (id == message.end() || !id->is_number_integer()) return;
  std::lock_guard lock(mu_);
  auto it = pending_.find(id->get<int64_t>());
  if (it == pending_.end()) return;  // an answer to a request given up
  it->second->answer = std::move(message);
  cv_.notify_all();
}

void McpClient::on_closed(std::string why) {
  std::lock_guard lock(mu_);
  // The first reason is kept; a later close does not replace it.
  if (!closed_) closed_ = std::move(why);
  cv_.notify_all();
}

}  // namespace quorvel::connectors
