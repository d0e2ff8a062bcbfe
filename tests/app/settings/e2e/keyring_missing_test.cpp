// With no Secret Service reachable, every secret operation is a clear error: never a crash, never a
// silent "no secret". The session bus address points at nothing, set before libsecret first connects.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/secrets.h"
#include "platform/keychain.h"

namespace quorvel::app {
namespace {

TEST(KeyringMissing, EveryOperationSaysTheKeyringIsUnavailable) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-no-bus", 1);
  unsetenv("DISPLAY");
  auto keychain = platform::secret_service_keychain();

  auto read = read_secret(*keychain, "device");
  ASSERT_FALSE(read) << "no keyring must not read as an absent secret";
  EXPECT_EQ(read.error().message, platform::kKeyringUnavailable);
  EXPECT_FALSE(read.error().causes.empty());

  auto written = write_secret(*keychain, "device", "value");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, platform::kKeyringUnavailable);

  auto deleted = delete_secret(*keychain, "device");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, platform::kKeyringUnavailable);
}

}  // namespace
}  // namespace quorvel::app
