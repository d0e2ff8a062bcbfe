// Helpers shared by the keyring tests that run in scripts/with-test-session.
#pragma once

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/random.h"

namespace quorvel::app::keyring_test {

// Runs a shell command and gives its standard output without the final newline.
inline std::string shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// `stem` followed by a random suffix, so runs do not see each other's items.
inline std::string unique_name(std::string_view stem) {
  auto bytes = base::random_bytes(6);
  return std::string(stem) + "-" + base::hex_encode(*bytes);
}

// Unlocks the login keyring with its password through gnome-keyring's own interface, which needs no
// prompt: a plain-text transfer session is opened on the same connection first.
inline bool unlock_login_keyring(const std::string& password) {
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

}  // namespace quorvel::app::keyring_test
