// Puts an in-memory keyring in place of the process's for a test's length.
#pragma once

#include <memory>

#include "app/secrets.h"
#include "app/settings/fake_keychain.h"

namespace quorvel::handoff::test {

struct KeyringScope {
  std::shared_ptr<quorvel::test::FakeKeychain> keyring = std::make_shared<quorvel::test::FakeKeychain>();
  std::shared_ptr<platform::KeychainAccess> before = app::process_keychain();
  KeyringScope() { app::set_process_keychain(keyring); }
  ~KeyringScope() { app::set_process_keychain(before); }
};

}  // namespace quorvel::handoff::test
