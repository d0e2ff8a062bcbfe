// MCP's streamable HTTP transport: every message is POSTed to the endpoint, which answers with one JSON
// message or an event stream of them; the session id the server assigns and the negotiated protocol
// version go with every later request, and closing DELETEs the session.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/http_client.h"
#include "connectors/mcp_client.h"

namespace quorvel::connectors {

inline constexpr std::size_t kMaxHttpMessageBytes = 64u << 20;
// What one request's reply may bring before its answer: the messages kept for the client (notifications
// need nothing and are not kept) and the bytes of the whole body or event stream.
inline constexpr std::size_t kMaxKeptMessages = 256;
inline constexpr std::size_t kMaxReplyStreamBytes = 2 * kMaxHttpMessageBytes;

// The bearer token for the next request of an authorised session; may refresh it first.
using BearerSource = std::function<base::Result<std::string>(const Cancel& cancel)>;

// `client` is a gate-free client (http_client()); `bearer` is empty for an unauthenticated session.
std::unique_ptr<Transport> make_http_transport(std::string url, std::shared_ptr<app::HttpClient> client, BearerSource bearer);

// The connect command's HTTP client: no redirects followed, 15 seconds to connect, no whole-request limit.
base::Result<std::shared_ptr<app::HttpClient>> http_client();

}  // namespace quorvel::connectors
