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
using keyring_test::unlock_login_keyring;
using keyring_test::unique_name;

// A locked collection is an error that says so, not an empty value, and does not hang on a prompt.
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
