// OAuth 2.0 for HTTP connectors: protected-resource metadata (RFC 9728), authorization-server metadata
// (RFC 8414, then OpenID Connect discovery), dynamic client registration (RFC 7591) as a public client,
// the authorization-code grant with PKCE S256, state and the RFC 9207 "iss" check, resource indicators
// (RFC 8707), and refresh. Each exchange is bounded by the operation bound. Tokens and the authorization
// address are never printed or logged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/http_client.h"
#include "base/error.h"
#include "base/json.h"
#include "connectors/cancel.h"
#include "connectors/credentials.h"

namespace quorvel::connectors {

inline constexpr std::string_view kClientName = "Quorvel";
// A token this close to its expiry is refreshed before it is used.
inline constexpr std::chrono::seconds kRefreshMargin{30};
inline constexpr std::size_t kMaxMetadataBytes = 1u << 20;

struct ServerMetadata {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::vector<std::string> code_challenge_methods;
  bool iss_parameter_supported = false;
};

struct ResourceInfo {
  std::string resource;  // the resource indicator sent with the grant
  std::optional<std::string> authorization_server;
  std::vector<std::string> scopes;  // scopes the resource names (its metadata, or the 401's "scope")
};

// An authorization endpoint must be https, or http on a loopback host.
bool is_allowed_endpoint(std::string_view address);

// The "resource_metadata" parameter of a Bearer challenge, when there is one.
std::optional<std::string> resource_metadata_from_challenge(std::string_view www_authenticate);

// Finds the protected resource's metadata (from a 401 of the MCP address, else its well-known address).
base::Result<ResourceInfo> discover_resource(const app::HttpClient& client, const std::string& mcp_url);
// The authorization server's metadata for `issuer`.
base::Result<ServerMetadata> discover_server(const app::HttpClient& client, const std::string& issuer);
// The authorization server of `mcp_url`: the resource's named server, or the MCP address's origin.
base::Result<std::pair<ResourceInfo, ServerMetadata>> discover(const app::HttpClient& client, const std::string& mcp_url);

// A started authorization: what the callback is checked against and the exchange needs.
struct PendingAuthorization {
  ServerMetadata server;
  ResourceInfo resource;
  std::string client_id;
  std::string redirect_uri;
  std::string code_verifier;
  std::string state;
  std::vector<std::string> scopes;
  std::string authorization_url;
};

base::Result<PendingAuthorization> start_authorization(const app::HttpClient& client, const std::string& mcp_url,
                                                       const std::string& redirect_uri);

struct CallbackParams {
  std::string code;
  std::string state;
  std::optional<std::string> iss;
};
// "code", "state" and "iss" of the callback address's query; an error when code or state is missing.
base::Result<CallbackParams> parse_callback(std::string_view address);

// Checks state and issuer and exchanges the code; the credentials are saved before this succeeds.
base::Status complete_authorization(const app::HttpClient& client, const PendingAuthorization& pending,
                                    const CallbackParams& callback, const KeychainStore& store);

// The bearer source of an authorised session: refreshes (and saves) a token about to expire.
class TokenKeeper {
 public:
  TokenKeeper(std::shared_ptr<app::HttpClient> client, ServerMetadata server, std::string resource,
              ConnectorCredentials credentials, KeychainStore store);
  base::Result<std::string> bearer(const Cancel& cancel);

 private:
  std::shared_ptr<app::HttpClient> client_;
  ServerMetadata server_;
  std::string resource_;
  ConnectorCredentials credentials_;
  KeychainStore store_;
  std::mutex mu_;
};

// Seconds since the Unix epoch.
uint64_t unix_now();

}  // namespace quorvel::connectors
