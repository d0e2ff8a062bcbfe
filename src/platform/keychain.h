// The keychain access layer: get, set and delete of one secret value by (service, account). Get tells
// "absent" apart from an error. Calls may block (the system store is reached over D-Bus), so callers keep
// them off the GTK main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::platform {

class KeychainAccess {
 public:
  virtual ~KeychainAccess() = default;
  virtual base::Result<std::optional<std::string>> get(std::string_view service, std::string_view account) = 0;
  virtual base::Status set(std::string_view service, std::string_view account, std::string_view value) = 0;
  // Deleting an absent item is not an error.
  virtual base::Status remove(std::string_view service, std::string_view account) = 0;
};

// The user's Secret Service (GNOME Keyring, KWallet's bridge and the like) through libsecret: items with
// the attributes "service" and "account". A missing or locked keyring is an error that says so.
std::shared_ptr<KeychainAccess> secret_service_keychain();

// The first words of every error from the system keyring being unreachable or locked.
inline constexpr std::string_view kKeyringUnavailable =
    "The system keyring is unavailable. Unlock it, or start a Secret Service such as GNOME Keyring, and try again.";

}  // namespace quorvel::platform
