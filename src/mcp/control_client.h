// Calls to a window's agent control service: one call (`call_control_api`), and one operation of a tool
// call on behalf of a session (`forward_page_op`), with its tab, envelope, browser lookup or start, one retry
// of reading operations after a lost connection, and the session's tab bookkeeping.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"
#include "mcp/session.h"
#include "mcp/targets.h"

namespace quorvel::mcp {

inline constexpr std::size_t kMaxReplyBytes = 64 * 1024 * 1024;

struct ControlError {
  bool refused = false;  // the browser answered and declined
  std::string message;
  bool timed_out = false;  // no complete reply within the client's time limit
  bool not_sent = false;   // the port's listener is no longer the browser: nothing went to it
};

// POSTs `body` (with "_window" when the endpoint has one) to url + "/v1/" + operation with the bearer token;
// the reply's "result" (null when absent), or the failure. With the endpoint's pid known, the request goes
// out only while that process holds the port's listening socket, checked on the connection in use.
std::expected<base::json, ControlError> call_control_api(const BrowserEndpoint& endpoint, std::string_view operation,
                                                         const base::json& body);

// One operation of the running tool call; the failure is a text for the assistant.
std::expected<base::json, std::string> forward_page_op(McpSession& session, std::string_view operation,
                                                       const base::json& body);

// Records the browser's token; true when it differs from the last one (the browser restarted), in which case
// what the session knew of the old browser's tabs is dropped.
bool note_browser_token(McpSession& session, const std::string& token);

}  // namespace quorvel::mcp
