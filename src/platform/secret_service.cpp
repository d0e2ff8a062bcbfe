// libsecret behind the keychain access layer. Each (service, account) pair is one item of our schema in
// the default collection; the schema name is not matched, so items are found by their two attributes.
//
// Nothing here asks the Secret Service to unlock anything: an unlock shows a system prompt, and a call
// waiting on a prompt nobody answers would hang its worker. A locked item or collection is reported as
// the keyring being unavailable instead, and the user unlocks it with the desktop's own tools.
// The D-Bus path calls answer a lookup in two round trips, without a proxy object per item.
#define SECRET_API_SUBJECT_TO_CHANGE 1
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

base::Error unavailable(std::string cause) { return base::Error(std::string(kKeyringUnavailable), {std::move(cause)}); }

// Set when the last failure came from the bus itself (the service went away or restarted), so the call
// can reconnect once; libsecret keeps its connection to the service for the life of the process.
thread_local bool t_bus_failure = false;

base::Error keyring_error(GError* error, std::string_view what) {
  if (error != nullptr && (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)) t_bus_failure = true;
  std::string cause = std::string(what) + ": " + (error != nullptr && error->message ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  return unavailable(std::move(cause));
}

// Owns a GObject reference.
template <typename T>
struct Ref {
  T* p = nullptr;
  explicit Ref(T* x = nullptr) : p(x) {}
  ~Ref() {
    if (p) g_object_unref(p);
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

struct Attributes {
  GHashTable* table;
  Attributes(const std::string& service, const std::string& account)
      : table(secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table); }
};

base::Result<SecretService*> connect(std::string_view what) {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr || error != nullptr) {
    if (service != nullptr) g_object_unref(service);
    return std::unexpected(keyring_error(error, what));
  }
  return service;
}

// The object paths of the items of (service, account), unlocked and locked ones apart.
struct Paths {
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  ~Paths() {
    g_strfreev(unlocked);
    g_strfreev(locked);
  }
  bool any_locked() const { return locked != nullptr && locked[0] != nullptr; }
};

base::Status find_paths(SecretService* svc, const std::string& s, const std::string& a, Paths& out,
                        std::string_view what) {
  Attributes attrs(s, a);
  GError* error = nullptr;
  secret_service_search_for_dbus_paths_sync(svc, schema(), attrs.table, nullptr, &out.unlocked, &out.locked, &error);
  if (error != nullptr) return std::unexpected(keyring_error(error, what));
  return {};
}

// Runs `op`; when it failed on the bus, drops the cached connection and tries once more.
template <typename Op>
auto with_reconnect(Op op) -> decltype(op()) {
  t_bus_failure = false;
  auto r = op();
  if (r || !t_bus_failure) return r;
  secret_service_disconnect();
  t_bus_failure = false;
  return op();
}

class SecretServiceKeychain final : public KeychainAccess {
 public:
  base::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) override {
    return with_reconnect([&] { return get_once(service, account); });
  }
  base::Status set(std::string_view service, std::string_view account, std::string_view value) override {
    return with_reconnect([&] { return set_once(service, account, value); });
  }
  base::Status remove(std::string_view service, std::string_view account) override {
    return with_reconnect([&] { return remove_once(service, account); });
  }

 private:
  base::Result<std::optional<std::string>> get_once(std::string_view service, std::string_view account) {
    std::string s(service), a(account), what = "could not read " + std::string(account);
    auto svc = connect(what);
    if (!svc) return std::unexpected(svc.error());
    Ref<SecretService> hold(*svc);
    Paths paths;
    if (auto r = find_paths(*svc, s, a, paths, what); !r) return std::unexpected(r.error());
    if (paths.unlocked != nullptr && paths.unlocked[0] != nullptr) {
      GError* error = nullptr;
      SecretValue* value = secret_service_get_secret_for_dbus_path_sync(*svc, paths.unlocked[0], nullptr, &error);
      if (error != nullptr) return std::unexpected(keyring_error(error, what));
      if (value != nullptr) {
        gsize len = 0;
        const gchar* data = secret_value_get(value, &len);
        std::string out(data != nullptr ? data : "", len);
        secret_value_unref(value);
        return std::optional<std::string>(std::move(out));
      }
    }
    if (paths.any_locked()) return std::unexpected(unavailable(what + ": the keyring is locked"));
    return std::optional<std::string>();
  }

  base::Status set_once(std::string_view service, std::string_view account, std::string_view value) {
    std::string s(service), a(account), what = "could not store " + std::string(account);
    auto svc = connect(what);
    if (!svc) return std::unexpected(svc.error());
    Ref<SecretService> hold(*svc);
    GError* error = nullptr;
    Ref<SecretCollection> collection(
        secret_collection_for_alias_sync(*svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) return std::unexpected(keyring_error(error, what));
    if (collection.p == nullptr) return std::unexpected(unavailable(what + ": there is no default keyring"));
    if (secret_collection_get_locked(collection.p)) return std::unexpected(unavailable(what + ": the keyring is locked"));

    std::string label = s + " " + a;
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    Attributes attrs(s, a);
    gboolean ok = secret_service_store_sync(*svc, schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            secret, nullptr, &error);
    secret_value_unref(secret);
    if (!ok || error != nullptr) return std::unexpected(keyring_error(error, what));
    return {};
  }

  base::Status remove_once(std::string_view service, std::string_view account) {
    std::string s(service), a(account), what = "could not delete " + std::string(account);
    auto svc = connect(what);
    if (!svc) return std::unexpected(svc.error());
    Ref<SecretService> hold(*svc);
    Paths paths;
    if (auto r = find_paths(*svc, s, a, paths, what); !r) return r;
    if (paths.any_locked()) return std::unexpected(unavailable(what + ": the keyring is locked"));
    for (gchar** p = paths.unlocked; p != nullptr && *p != nullptr; ++p) {
      GError* error = nullptr;
      if (!secret_service_delete_item_dbus_path_sync(*svc, *p, nullptr, &error) || error != nullptr) {
        return std::unexpected(keyring_error(error, what));
      }
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<KeychainAccess> secret_service_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace quorvel::platform
