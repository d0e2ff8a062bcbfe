// The continuity state against gnome-keyring in the private D-Bus session of scripts/with-test-session:
// the vault goes to the Secret Service and comes back, and a locked keyring leaves the state unloaded with
// the credential-store message. It locks the session's keyring, so it runs alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/secrets.h"
#include "app/settings/e2e/keyring_support.h"
#include "handoff/commands.h"
#include "handoff/status.h"
#include "handoff/support/fake_host.h"
#include "platform/keychain.h"

namespace quorvel::handoff {
namespace {

using base::json;

TEST(ContinuityKeyring, TheVaultLivesInTheSecretServiceAndALockedOneIsReported) {
  if (std::getenv("QUORVEL_IN_TEST_SESSION") == nullptr) GTEST_SKIP() << "needs scripts/with-test-session";
  const char* password = std::getenv("QUORVEL_TEST_KEYRING_PASSWORD");
  if (password == nullptr) GTEST_SKIP() << "the session gives no keyring password to unlock with";
  app::set_process_keychain(platform::secret_service_keychain());
  test::FakeHost host;
  std::string name = continuity_secret_name(host.dir.path());
  {
    Continuity continuity(host);
    ASSERT_TRUE(continuity.change_state([](ContinuityState& s) -> base::Status {
      Vault v;
      v.identity = json{{"keys", {{"encryption_secret", "secret-text"}}}, {"device_token", "t"}};
      v.account_id = "a";
      v.owner_key = "k";
      v.sent_sequence = 3;
      s.vault = v;
      return {};
    }));
  }
  auto stored = app::read_secret(name);
  ASSERT_TRUE(stored && *stored) << (stored ? "absent" : stored.error().to_string());
  EXPECT_EQ(Vault::deserialize(**stored)->sent_sequence, 3u);
  // continuity.json holds none of it.
  std::string file;
  {
    std::ifstream f(host.dir.path() / "continuity.json");
    file.assign(std::istreambuf_iterator<char>(f), {});
  }
  EXPECT_EQ(file.find("secret-text"), std::string::npos);

  std::string lock = app::keyring_test::shell(
      "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
      "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" 2>&1");
  Continuity locked(host);
  locked.busy = true;
  handle_continuity_command(locked, json{{"cmd", "continuity.status"}});
  bool unlocked = app::keyring_test::unlock_login_keyring(password);
  ASSERT_NE(lock.find("collection/login"), std::string::npos) << lock;
  ASSERT_TRUE(unlocked);
  EXPECT_EQ(host.last_status(), (json{{"type", "continuity"}, {"busy", false}, {"message", kCredentialStoreUnavailable}}));
  EXPECT_FALSE(locked.loaded());
  EXPECT_TRUE(locked.ensure_state()) << "unlocked, the next entry point loads";
  ASSERT_TRUE(app::delete_secret(name));
}

}  // namespace
}  // namespace quorvel::handoff
