// A locked keyring, against gnome-keyring in the private D-Bus session of scripts/with-test-session.
// It locks the session's keyring and unlocks it again, so it runs alone.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <cstdlib>
#include <string>

#include "app/secrets.h"
#include "base/random.h"
#include "platform/keychain.h"
#include "keyring_support.h"

namespace quorvel::app {
namespace {

using keyring_test::shell;
using keyring_test::unique_name;

// A locked collection is an error that says so, not an empty value, and does not hang on a prompt.
// Unlocks the login keyring with its password through gnome-keyring's own interface, which needs no
// prompt: a plain-text transfer session is opened on the same connection first.
bool unlock_login_keyring(const std::string& password) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* opened = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
      g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error);
  if (opened == nullptr) {
    g_clear_error(&error);
    g_object_unref(bus);
    return false;
  }
  const char* session = nullptr;
  GVariant* output = nullptr;
  g_variant_get(opened, "(v&o)", &output, &session);
  GVariant* empty = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
  GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1);
  GVariant* secret = g_variant_new("(o@ay@ays)", session, empty, value, "text/plain");
  GVariant* unlocked = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
      "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
      g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  bool ok = unlocked != nullptr;
  if (unlocked != nullptr) g_variant_unref(unlocked);
  g_clear_error(&error);
  g_variant_unref(output);
  g_variant_unref(opened);
  g_object_unref(bus);
  return ok;
}

TEST(KeyringLocked, IsAClearError) {
  if (std::getenv("QUORVEL_IN_TEST_SESSION") == nullptr) {
    GTEST_SKIP() << "needs scripts/with-test-session (a private D-Bus session with gnome-keyring)";
  }
  auto keychain_ = platform::secret_service_keychain();
  const char* password = std::getenv("QUORVEL_TEST_KEYRING_PASSWORD");
  if (password == nullptr) GTEST_SKIP() << "the session gives no keyring password to unlock with";
  auto name = unique_name("locked");
  ASSERT_TRUE(write_secret(*keychain_, name, "v"));
  std::string lock = shell(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" 2>&1");
  ASSERT_NE(lock.find("collection/login"), std::string::npos) << lock;
  auto r = read_secret(*keychain_, name);
  auto w = write_secret(*keychain_, name, "w");
  auto d = delete_secret(*keychain_, name);
  // Unlock again for the tests that follow (this one runs alone).
  ASSERT_TRUE(unlock_login_keyring(password));
  ASSERT_FALSE(r) << "a locked keyring must be an error, not " << (*r ? "a value" : "no secret");
  EXPECT_EQ(r.error().message, platform::kKeyringUnavailable);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message, platform::kKeyringUnavailable);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, platform::kKeyringUnavailable);
  // Unlocked again, the secret is still there and intact.
  auto kept = read_secret(*platform::secret_service_keychain(), name);
  ASSERT_TRUE(kept && *kept) << (kept ? "absent" : kept.error().to_string());
  EXPECT_EQ(**kept, "v");
}

}  // namespace
}  // namespace quorvel::app
