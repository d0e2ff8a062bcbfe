/*
 * Converts connector credentials between their in-memory form and compact JSON, and moves that
 * text in and out of the keyring. A token endpoint's answer and the token part of a stored record
 * pass through the same checks in token_response_from. KeychainStore keeps no copy of a record:
 * load, save and clear go to the keyring on each call, and their failures share one prefix. The
 * process-wide keyring handle is made on first use under a mutex.
 */
#include "connectors/credentials.h"

#include <mutex>

#include "app/utf8_text.h"
#include "base/strings.h"

namespace quorvel::connectors {
namespace {

using base::json;

base::Error store_error(std::string_view message) {
  return base::Error(std::string(kStoreFailurePrefix), {std::string(message)});
}

// Compares the message text, so it relies on the keyring layer failing with exactly this message.
// Another text yields the error of the operation that was tried.
bool keyring_unreachable(const base::Error& e) { return e.message == platform::kKeyringUnavailable; }

base::Error invalid_record() { return store_error("Invalid stored OAuth credentials"); }

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::mutex g_keychain_mu;
std::shared_ptr<platform::KeychainAccess> g_keychain;

}  // namespace

base::Result<TokenResponse> token_response_from(const json& answer) {
  if (!answer.is_object()) return base::fail("the token response is not an object");
  TokenResponse t;
  // Has three outcomes: an error for a missing required member or a wrong type, an empty optional
  // for a missing optional member, and otherwise the text. A null is a wrong type here, not an
  // absence.
  auto text = [&](const char* key, bool required) -> base::Result<std::optional<std::string>> {
    auto it = answer.find(key);
    if (it == answer.end()) {
      if (required) return base::fail(std::string("the token response has no ") + key);
      return std::optional<std::string>();
    }
    if (!it->is_string()) return base::fail(std::string("the token response's ") + key + " is not a string");
    return std::optional<std::string>(it->get<std::string>());
  };
  auto access = text("access_token", true);
  if (!access) return std::unexpected(access.error());
  auto type = text("token_type", true);
  if (!type) return std::unexpected(type.error());
  auto refresh = text("refresh_token", false);
  if (!refresh) return std::unexpected(refresh.error());
  auto scope = text("scope", false);
  if (!scope) return std::unexpected(scope.error());
  // The outer dereference opens the Result, the inner one the optional. The inner one is set
  // because required turned an absent member into an error above.
  t.access_token = **access;
  t.token_type = lower(**type);
  t.refresh_token = *refresh;
  t.scope = *scope;
  if (auto it = answer.find("expires_in"); it != answer.end()) {
    // 3600 passes, while -1, 3600.5 and the string "3600" are refused.
    if (!it->is_number_unsigned()) return base::fail("the token response's expires_in is not an unsigned integer");
    t.expires_in = it->get<uint64_t>();
  }
  for (const auto& [key, value] : answer.items()) {
    // The typed members stay out of extra, because serialize_credentials writes extra after them
    // and a repeated key would overwrite the typed value.
    if (key == "access_token" || key == "token_type" || key == "expires_in" || key == "refresh_token" || key == "scope")
      continue;
    t.extra[key] = value;
  }
  return t;
}

std::string serialize_credentials(const ConnectorCredentials& c) {
  // Written member by member, so the order is the record's and not the keys'.
  base::ordered_json out = base::ordered_json::object();
  out["client_id"] = c.client_id;
  if (c.token_response) {
    const TokenResponse& t = *c.token_response;
    base::ordered_json token = base::ordered_json::object();
    token["access_token"] = t.access_token;
    token["token_type"] = t.token_type;
    // Absent members are left out rather than written as null, because token_response_from refuses
    // a null when the record is read back.
    if (t.expires_in) token["expires_in"] = *t.expires_in;
    if (t.refresh_token) token["refresh_token"] = *t.refresh_token;
    if (t.scope) token["scope"] = *t.scope;
    for (const auto& [key, value] : t.extra.items()) token[key] = base::ordered_json::parse(value.dump());
    out["token_response"] = std::move(token);
  } else {
    out["token_response"] = nullptr;
  }
  out["granted_scopes"] = c.granted_scopes;
  out["token_received_at"] = c.token_received_at ? base::ordered_json(*c.token_received_at) : base::ordered_json(nullptr);
  out["issuer"] = c.issuer ? base::ordered_json(*c.issuer) : base::ordered_json(nullptr);
  return base::dump_compact(out);
}

base::Result<ConnectorCredentials> parse_credentials(std::string_view text) {
  base::JsonLimits limits;
  // A record that names a key twice is refused instead of one of the two values being picked
  // silently.
  limits.refuse_duplicate_keys = true;
  auto doc = base::parse_json(text, limits);
  // The failures in this function return the same message, so it tells nothing about the record's
  // content.
  if (!doc || !doc->is_object()) return base::fail(invalid_record());
  ConnectorCredentials c;
  auto id = doc->find("client_id");
  if (id == doc->end() || !id->is_string()) return base::fail(invalid_record());
  c.client_id = id->get<std::string>();
  if (auto it = doc->find("token_response"); it != doc->end() && !it->is_null()) {
    auto token = token_response_from(*it);
    if (!token) return base::fail(invalid_record());
    c.token_response = std::move(*token);
  }
  // A missing list leaves the scopes empty, but a null is refused, unlike for the other optional
  // members of the record.
  if (auto it = doc->find("granted_scopes"); it != doc->end()) {
    if (!it->is_array()) return base::fail(invalid_record());
    for (const json& s : *it) {
      if (!s.is_string()) return base::fail(invalid_record());
      c.granted_scopes.push_back(s.get<std::string>());
    }
  }
  if (auto it = doc->find("token_received_at"); it != doc->end() && !it->is_null()) {
    if (!it->is_number_unsigned()) return base::fail(invalid_record());
    c.token_received_at = it->get<uint64_t>();
  }
  if (auto it = doc->find("issuer"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return base::fail(invalid_record());
    c.issuer = it->get<std::string>();
  }
  return c;
}

// The URL is part of the account, so a connector whose URL changes no longer finds the credentials
// saved under the old one.
KeychainStore::KeychainStore(std::shared_ptr<platform::KeychainAccess> keychain, std::string_view name, std::string_view url)
    : keychain_(std::move(keychain)), account_(std::string(name) + ":" + std::string(url)) {}

base::Result<std::optional<ConnectorCredentials>> KeychainStore::load() const {
  if (!keychain_) return base::fail(store_error("Cannot access OS credential store"));
  auto stored = keychain_->get(kCredentialService, account_);
  if (!stored) {
    return base::fail(store_error(keyring_unreachable(stored.error()) ? "Cannot access OS credential store"
                                                                       : "Cannot read OS credential store"));
  }
  // The call succeeded but no item exists: that is an empty result, not an error.
  if (!*stored) return std::optional<ConnectorCredentials>();
  if (!app::is_valid_utf8(**stored)) return base::fail(store_error("Cannot read OS credential store"));
  auto record = parse_credentials(**stored);
  if (!record) return std::unexpected(record.error());
  return std::optional<ConnectorCredentials>(std::move(*record));
}

base::Status KeychainStore::save(const ConnectorCredentials& c) const {
  if (!keychain_) return base::fail(store_error("Cannot access OS credential store"));
  auto written = keychain_->set(kCredentialService, account_, serialize_credentials(c));
  if (!written)
    return base::fail(store_error(keyring_unreachable(written.error()) ? "Cannot access OS credential store"
                                                                        : "Cannot save OS credentials"));
  return {};
}

base::Status KeychainStore::clear() const {
  if (!keychain_) return base::fail(store_error("Cannot access OS credential store"));
  auto removed = keychain_->remove(kCredentialService, account_);
  if (!removed)
    return base::fail(store_error(keyring_unreachable(removed.error()) ? "Cannot access OS credential store"
                                                                        : "Cannot clear OS credentials"));
  return {};
}

// If creation yields null, nothing is remembered and the next call tries again; KeychainStore
// reports a null handle as an error.
std::shared_ptr<platform::KeychainAccess> connector_keychain() {
  std::lock_guard lock(g_keychain_mu);
  if (!g_keychain) g_keychain = platform::secret_service_keychain();
  return g_keychain;
}

// Stores built earlier keep the handle they were given. Passing null makes the next
// connector_keychain call create the system keyring again.
void set_connector_keychain_for_testing(std::shared_ptr<platform::KeychainAccess> keychain) {
  std::lock_guard lock(g_keychain_mu);
  g_keychain = std::move(keychain);
}

}  // namespace quorvel::connectors
