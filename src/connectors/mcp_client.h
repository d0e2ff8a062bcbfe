// A small MCP client over JSON-RPC 2.0: numbered requests matched with their answers, notifications,
// error answers, and requests from the server answered "method not found" (the client declares no
// capabilities). The transport moves whole messages; the client does not know which one it is.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "connectors/cancel.h"

namespace quorvel::connectors {

using base::json;

inline constexpr std::string_view kTransportClosed = "Transport closed";

// What a transport hands its client.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual void on_message(json message) = 0;
  // The transport ended (the peer closed, a read failed); no message follows.
  virtual void on_closed(std::string why) = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Starts delivering the peer's messages to `sink` (which outlives the transport's use of it).
  virtual base::Status start(MessageSink* sink) = 0;
  // Sends one message. A transport whose replies come back with the sending (streamable HTTP) delivers
  // them to the sink before it returns.
  virtual base::Status send(const json& message, const Cancel& cancel) = 0;
  // Called once the handshake has settled the protocol version.
  virtual void set_protocol_version(std::string) {}
  // Ends the connection and everything it started; waits for that to finish. Idempotent.
  virtual base::Status close() = 0;
};

class McpClient final : public MessageSink {
 public:
  explicit McpClient(std::unique_ptr<Transport> transport);
  ~McpClient() override;

  base::Status start();
  // Sends the request and waits for its answer: the "result" member, or the server's error as
  // "Mcp error: {code}: {message}". A request given up (cancelled) is cancelled at the server too.
  base::Result<json> request(const std::string& method, json params, const Cancel& cancel);
  base::Status notify(const std::string& method, json params, const Cancel& cancel);
  Transport& transport() { return *transport_; }
  base::Status close();

  void on_message(json message) override;
  void on_closed(std::string why) override;

 private:
  struct Pending {
    std::optional<json> answer;
  };
  void answer_server_request(const json& message);

  std::unique_ptr<Transport> transport_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<int64_t, std::shared_ptr<Pending>> pending_;
  int64_t next_id_ = 0;
  std::optional<std::string> closed_;
};

}  // namespace quorvel::connectors
