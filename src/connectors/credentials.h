// The OAuth credentials of one HTTP connector, kept as one item of the system keyring: service
// "app.quorvel.connectors.oauth", account "{name}:{url}", the record as compact JSON. The record holds
// live bearer tokens: it is never written to a file, printed or logged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/keychain.h"

namespace quorvel::connectors {

inline constexpr std::string_view kCredentialService = "app.quorvel.connectors.oauth";
inline constexpr std::string_view kStoreFailurePrefix = "OAuth credential store failed";

struct TokenResponse {
  std::string access_token;
  std::string token_type;  // lower case
  std::optional<uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  base::json extra = base::json::object();  // every other member the token endpoint sent
};

struct ConnectorCredentials {
  std::string client_id;
  std::optional<TokenResponse> token_response;
  std::vector<std::string> granted_scopes;
  std::optional<uint64_t> token_received_at;  // seconds since the Unix epoch
  std::optional<std::string> issuer;
};

// The compact JSON text of the record, members in their fixed order.
std::string serialize_credentials(const ConnectorCredentials& c);
// The record of a stored text; "Invalid stored OAuth credentials" when it is not one.
base::Result<ConnectorCredentials> parse_credentials(std::string_view text);
// A token endpoint's JSON answer as a token response; an error when it lacks access_token or token_type.
base::Result<TokenResponse> token_response_from(const base::json& answer);

class KeychainStore {
 public:
  KeychainStore(std::shared_ptr<platform::KeychainAccess> keychain, std::string_view name, std::string_view url);

  // Nothing when no item exists. Errors read "OAuth credential store failed: {message}".
  base::Result<std::optional<ConnectorCredentials>> load() const;
  base::Status save(const ConnectorCredentials& c) const;
  // An absent item counts as cleared.
  base::Status clear() const;

  const std::string& account() const { return account_; }

 private:
  std::shared_ptr<platform::KeychainAccess> keychain_;
  std::string account_;
};

// The keyring the connect command uses (the system one; tests may put their own in its place).
std::shared_ptr<platform::KeychainAccess> connector_keychain();
void set_connector_keychain_for_testing(std::shared_ptr<platform::KeychainAccess> keychain);

}  // namespace quorvel::connectors
