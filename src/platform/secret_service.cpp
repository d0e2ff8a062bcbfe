// libsecret behind the keychain access layer. Each (service, account) pair is one item of our schema in
// the default collection; the schema name is not matched, so items are found by their two attributes.
#include <libsecret/secret.h>

#include <string>

#include "platform/keychain.h"

namespace quorvel::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.quorvel.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

base::Error keyring_error(GError* error, std::string_view what) {
  std::string cause = std::string(what) + ": " + (error != nullptr && error->message ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  return base::Error(std::string(kKeyringUnavailable), {cause});
}

class SecretServiceKeychain final : public KeychainAccess {
 public:
  base::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
    std::string s(service), a(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", s.c_str(),
                                                            "account", a.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(keyring_error(error, "could not read " + a));
    if (value == nullptr) {
      // A lookup answers nothing for an item it could not unlock (the prompt was dismissed or could
      // not be shown); a search without unlocking tells that apart from a missing item.
      GList* found = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service", s.c_str(),
                                                 "account", a.c_str(), nullptr);
      if (error != nullptr) return std::unexpected(keyring_error(error, "could not read " + a));
      bool locked = found != nullptr;
      g_list_free_full(found, g_object_unref);
      if (locked) return std::unexpected(base::Error(std::string(kKeyringUnavailable), {"the keyring is locked"}));
      return std::optional<std::string>();
    }
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    std::string out(data != nullptr ? data : "", len);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
  }

  base::Status set(std::string_view service, std::string_view account, std::string_view value) override {
    std::string s(service), a(account);
    std::string label = s + " " + a;
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* error = nullptr;
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                                    nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                                    nullptr);
    secret_value_unref(secret);
    if (!ok || error != nullptr) return std::unexpected(keyring_error(error, "could not store " + a));
    return {};
  }

  base::Status remove(std::string_view service, std::string_view account) override {
    std::string s(service), a(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(keyring_error(error, "could not delete " + a));
    return {};
  }
};

}  // namespace

std::shared_ptr<KeychainAccess> secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace quorvel::platform
