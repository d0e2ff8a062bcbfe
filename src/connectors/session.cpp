/*
 * Opens a session in a fixed order: the connector is validated, the "connect" approval is checked,
 * a transport is made and the initialize exchange runs over it. Both kinds of connector meet in
 * open_with, which owns the client until a session takes it, so a failed start or handshake drops
 * it. For HTTP, the stored credentials decide beforehand whether the transport gets a bearer
 * source; without one, a failed handshake is reworded into what the user can act on.
 */
#include "connectors/session.h"

#include "connectors/approvals.h"
#include "connectors/credentials.h"
#include "connectors/http_transport.h"
#include "connectors/oauth.h"
#include "connectors/stdio_transport.h"
#include "url/url.h"

namespace quorvel::connectors {
namespace {

using base::json;

// Offers kProtocolVersion but accepts any entry of kSupportedVersions: an answer of "2025-06-18"
// goes on, while "2024-11-05" fails before the initialized notification is sent.
base::Result<json> handshake(McpClient& client, const Cancel& cancel) {
  json params = {{"protocolVersion", std::string(kProtocolVersion)},
                 {"capabilities", json::object()},
                 {"clientInfo", {{"name", std::string(kClientInfoName)}, {"version", std::string(kClientInfoVersion)}}}};
  auto result = client.request("initialize", std::move(params), cancel);
  if (!result) return std::unexpected(result.error());
  if (!result->is_object()) return base::fail("Mcp error: the initialize result is not an object");
  auto version = result->find("protocolVersion");
  if (version == result->end() || !version->is_string())
    return base::fail("Mcp error: the initialize result names no protocol version");
  bool spoken = false;
  for (std::string_view v : kSupportedVersions) spoken = spoken || *version == v;
  if (!spoken) return base::fail("Mcp error: the server's protocol version " + version->get<std::string>() + " is not supported");
  // Set before the notification below, so the transport already knows the agreed version when that
  // message goes out.
  client.transport().set_protocol_version(version->get<std::string>());
  if (auto sent = client.notify("notifications/initialized", nullptr, cancel); !sent) return std::unexpected(sent.error());
  return std::move(*result);
}

// Whether the HTTP client could not reach the server at all: nothing listens there, so no sign-in helps.
bool connection_refused(const base::Error& error) {
  // The cause is recognised by its wording alone, so a change to either text would turn a refused
  // connection into the login hint.
  const std::string text = error.to_string();
  return text.find("Couldn't connect to server") != std::string::npos ||
         text.find("Connection refused") != std::string::npos;
}

// How an unauthenticated HTTP session that failed its handshake is reported.
struct UnauthenticatedHttp {
  std::string url;
  // The credential store could not be read: what the server may need is unknown, and this says why.
  std::optional<base::Error> store_error;
};

base::Result<std::unique_ptr<ConnectorSession>> open_with(std::unique_ptr<Transport> transport, const Cancel& cancel,
                                                          const std::optional<UnauthenticatedHttp>& unauthenticated) {
  auto client = std::make_unique<McpClient>(std::move(transport));
  if (auto started = client->start(); !started) return std::unexpected(started.error());
  auto result = handshake(*client, cancel);
  if (!result) {
    (void)client->close();
    // The order matters: a refused connection outranks the store's error, which outranks the login
    // hint. After a cancel the handshake's own error is returned, since the failure then says
    // nothing about sign-in.
    if (unauthenticated && !cancel.triggered()) {
      if (connection_refused(result.error())) {
        return base::fail("Cannot connect: " + unauthenticated->url + " refused the connection; check that the server is running");
      }
      if (unauthenticated->store_error) return std::unexpected(*unauthenticated->store_error);
      return base::fail(std::string(kLoginFirst));
    }
    return std::unexpected(result.error());
  }
  return std::make_unique<ConnectorSession>(std::move(client), std::move(*result));
}

bool is_https_url(std::string_view s) {
  auto parsed = url::Url::parse(s);
  return parsed && parsed->scheme() == "https" && parsed->has_host();
}

base::Result<std::unique_ptr<ConnectorSession>> open_http(const std::string& name, const HttpConnector& http,
                                                          const Cancel& cancel) {
  auto auth_client = http_client();
  if (!auth_client) return std::unexpected(auth_client.error());
  KeychainStore store(connector_keychain(), name, http.url);
  auto stored = store.load();
  // A store that cannot be reached holds nothing for this session: a server that asks for no sign-in is
  // still reached, and one that fails is reported with the store's error.
  std::optional<base::Error> store_error;
  if (!stored) {
    store_error = stored.error();
    // Replaces the error with a successful, empty result, so `*stored` below can be dereferenced.
    stored = std::optional<ConnectorCredentials>();
  }

  std::shared_ptr<TokenKeeper> keeper;
  // Discovery runs just for a record that holds tokens; one with a client id alone goes on
  // unauthenticated.
  if (*stored && (*stored)->token_response) {
    auto found = discover(**auth_client, http.url);
    if (!found) return std::unexpected(found.error());
    ConnectorCredentials& c = **stored;
    // Tokens are set aside when both issuers are known and differ; if either is missing, they are
    // still used. Setting them aside leaves `keeper` null, so this session goes on without a
    // bearer.
    if (c.issuer && !found->second.issuer.empty() && *c.issuer != found->second.issuer) {
      // Tokens of another authorization server are not used; a client id valid anywhere is kept.
      if (is_https_url(c.client_id)) {
        // The saved record has no token response, so the next open skips discovery until a login
        // adds one.
        ConnectorCredentials kept;
        kept.client_id = c.client_id;
        kept.issuer = found->second.issuer;
        if (auto saved = store.save(kept); !saved) return std::unexpected(saved.error());
      } else if (auto cleared = store.clear(); !cleared) {
        return std::unexpected(cleared.error());
      }
    } else {
      keeper = std::make_shared<TokenKeeper>(*auth_client, found->second, found->first.resource, std::move(c), store);
    }
  }
  auto transport_client = http_client();
  if (!transport_client) return std::unexpected(transport_client.error());
  BearerSource bearer;
  // The lambda shares ownership of the keeper, which must outlive this function because the
  // transport asks for tokens later.
  if (keeper) bearer = [keeper](const Cancel& c) { return keeper->bearer(c); };
  std::optional<UnauthenticatedHttp> unauthenticated;
  // A failed load never yields a keeper, so `store_error` always gets through here.
  if (!keeper) unauthenticated = UnauthenticatedHttp{http.url, std::move(store_error)};
  return open_with(make_http_transport(http.url, *transport_client, std::move(bearer)), cancel, unauthenticated);
}

}  // namespace

base::Result<std::unique_ptr<ConnectorSession>> connect_connector(const std::string& name, const Connector& connector,
                                                                  std::span<const std::string> approvals,
                                                                  const Cancel& cancel) {
  // Both checks come before any process is started or the credential store is read.
  if (auto valid = validate_connector(connector); !valid) return std::unexpected(valid.error());
  if (auto approved = require_approval(approvals, name, "connect"); !approved) return std::unexpected(approved.error());
  if (const auto* http = std::get_if<HttpConnector>(&connector)) return open_http(name, *http, cancel);
  auto transport = spawn_stdio_transport(std::get<StdioConnector>(connector));
  if (!transport) return std::unexpected(transport.error());
  return open_with(std::move(*transport), cancel, std::nullopt);
}

}  // namespace quorvel::connectors
