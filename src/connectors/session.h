// One MCP client session to one connector, opened for one listing or call and closed again.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "connectors/cancel.h"
#include "connectors/mcp_client.h"
#include "connectors/registry.h"

namespace quorvel::connectors {

inline constexpr std::string_view kProtocolVersion = "2026-07-28";
// The versions this client speaks; a server's answer outside them fails the handshake.
inline constexpr std::string_view kSupportedVersions[] = {"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26"};
inline constexpr std::string_view kClientInfoName = "quorvel";
inline constexpr std::string_view kClientInfoVersion = "0.1.0";
inline constexpr std::string_view kLoginFirst = "Cannot connect; an authenticated server may require `login` first";

class ConnectorSession {
 public:
  explicit ConnectorSession(std::unique_ptr<McpClient> client, base::json initialize_result)
      : client_(std::move(client)), initialize_result_(std::move(initialize_result)) {}
  ~ConnectorSession() { (void)close(); }

  McpClient& client() { return *client_; }
  const base::json& initialize_result() const { return initialize_result_; }
  // Ends the transport and waits for it (the server process is ended, the HTTP session deleted).
  base::Status close() { return client_ ? client_->close() : base::Status{}; }

 private:
  std::unique_ptr<McpClient> client_;
  base::json initialize_result_;
};

// Validates, requires "connect", opens the transport and runs the handshake. Stops when `cancel` triggers,
// leaving nothing running.
base::Result<std::unique_ptr<ConnectorSession>> connect_connector(const std::string& name, const Connector& connector,
                                                                  std::span<const std::string> approvals,
                                                                  const Cancel& cancel);

}  // namespace quorvel::connectors
