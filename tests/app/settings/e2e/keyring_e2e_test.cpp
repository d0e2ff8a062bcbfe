// Named secrets against gnome-keyring's Secret Service in the private D-Bus session that
// scripts/with-test-session provides.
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

// Skipping in SetUp keeps the test body from running, so the bodies dereference keychain_ without
// a null check.
class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QUORVEL_IN_TEST_SESSION") == nullptr) {
      GTEST_SKIP() << "needs scripts/with-test-session (a private D-Bus session with gnome-keyring)";
    }
    keychain_ = platform::secret_service_keychain();
  }
  std::shared_ptr<platform::KeychainAccess> keychain_;
};

TEST_F(KeyringTest, WriteReadOverwriteDelete) {
  auto name = unique_name("device");
  // One value of 2500 characters is kept as several numbered items; the #count item checked below
  // says 3. The read has to join them in order to give the same string back.
  std::string big(2500, 'k');
  ASSERT_TRUE(write_secret(*keychain_, name, big)) << write_secret(*keychain_, name, big).error().to_string();
  auto back = read_secret(*keychain_, name);
  ASSERT_TRUE(back) << back.error().to_string();
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, big);

  // Items carry the attributes service and account, as another Secret Service client sees them.
  EXPECT_EQ(shell("secret-tool lookup service app.quorvel.browser account '" + name + "#count'"), "3");

  // Nine bytes fit in one piece, so overwriting must also drop the leftover #1 of the long value.
  // secret-tool prints nothing for an item that is not there, hence the empty string.
  std::string unicode = "p\xC3\xA4ss \xE2\x82\xAC";
  ASSERT_TRUE(write_secret(*keychain_, name, unicode));
  EXPECT_EQ(**read_secret(*keychain_, name), unicode);
  EXPECT_EQ(shell("secret-tool lookup service app.quorvel.browser account '" + name + "#1'"), "");

  ASSERT_TRUE(delete_secret(*keychain_, name));
  // Two layers: the Result holds a value because the lookup worked, and the optional inside it is
  // empty because no such secret exists.
  auto gone = read_secret(*keychain_, name);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  EXPECT_TRUE(delete_secret(*keychain_, name)) << "deleting an absent secret is not an error";
}

TEST_F(KeyringTest, EarlierServiceIsMovedOnFirstRead) {
  auto name = unique_name("legacy");
  // Writes the items straight through the keychain under the earlier service name, in the same
  // #count and #0 layout. The read must return the value, store it under the present service and
  // remove the old item.
  ASSERT_TRUE(keychain_->set("app.plonix.browser", name + "#count", "1"));
  ASSERT_TRUE(keychain_->set("app.plonix.browser", name + "#0", "from-plonix"));
  auto first = read_secret(*keychain_, name);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "from-plonix");
  EXPECT_FALSE(*keychain_->get("app.plonix.browser", name + "#0"));
  EXPECT_FALSE(*keychain_->get("app.tolvina.browser", name + "#0"));
  EXPECT_EQ(**keychain_->get("app.quorvel.browser", name + "#0"), "from-plonix");
  ASSERT_TRUE(delete_secret(*keychain_, name));
}

TEST_F(KeyringTest, WorkerAnswersOffTheCallingThread) {
  auto name = unique_name("async");
  std::promise<base::Result<std::optional<std::string>>> got;
  {
    // The read callback holds a reference to got, so got is declared outside the worker's block.
    // The three jobs share one name: reading async-value depends on the write being done before
    // the read and the remove after it.
    SecretWorker worker(keychain_);
    worker.write(name, "async-value", [](base::Status s) { EXPECT_TRUE(s); });
    worker.read(name, [&](base::Result<std::optional<std::string>> r) { got.set_value(std::move(r)); });
    worker.remove(name, [](base::Status s) { EXPECT_TRUE(s); });
  }
  auto r = got.get_future().get();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, "async-value");
}

}  // namespace
}  // namespace quorvel::app
