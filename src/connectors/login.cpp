/*
 * Runs the interactive sign-in of one HTTP connector, from the approval check to saved
 * credentials. The callback listener is bound before authorization starts, because its redirect
 * address goes into the client registration and the consent address. After the browser opens,
 * control stays in serve_one, whose handler trades the returned code for tokens and saves them.
 */
#include "connectors/login.h"

#include "connectors/approvals.h"
#include "connectors/bounded.h"
#include "connectors/callback.h"
#include "connectors/credentials.h"
#include "connectors/http_transport.h"
#include "connectors/oauth.h"
#include "platform/open_uri.h"

namespace quorvel::connectors {

base::Status login_connector(const std::string& name, const Connector& connector, std::span<const std::string> approvals) {
  if (auto approved = require_approval(approvals, name, "login"); !approved) return approved;
  const auto* http = std::get_if<HttpConnector>(&connector);
  if (http == nullptr) return base::fail("Stdio servers use their configured environment; OAuth requires HTTP");
  if (auto valid = validate_url(http->url); !valid) return valid;

  auto listener = CallbackListener::bind();
  if (!listener) return std::unexpected(listener.error());
  auto client = http_client();
  if (!client) return std::unexpected(client.error());
  KeychainStore store(connector_keychain(), name, http->url);

  auto pending = start_authorization(**client, http->url, listener->redirect_uri());
  if (!pending) return std::unexpected(pending.error());
  if (auto opened = platform::open_uri_with_default_handler(pending->authorization_url); !opened)
    return base::fail(opened.error().wrapped("Cannot open the provider's consent page"));
  // The address carries the state and PKCE challenge: it is not kept past the opening.
  pending->authorization_url.clear();

  std::string callback_base = "http://127.0.0.1:" + std::to_string(listener->port());
  // The handler refers to this function's locals, so it must not run after serve_one has returned.
  return listener->serve_one(
      [&](const std::string& target) -> base::Status {
        // The target is joined to the loopback address because parse_callback needs a whole URL to
        // parse.
        auto params = parse_callback(callback_base + target);
        if (!params) return std::unexpected(params.error());
        auto done = complete_authorization(**client, *pending, *params, store);
        if (!done) return std::unexpected(done.error());
        return {};
      },
      interruption());
}

}  // namespace quorvel::connectors
