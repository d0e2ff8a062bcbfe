// The sealed inbox: received hand-offs kept in continuity.json only encrypted (XChaCha20-Poly1305) under a
// key derived from this device's own encryption secret, with a fresh nonce at every save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "continuity/secret.h"
#include "handoff/stored_records.h"
#include "handoff/vault.h"

namespace quorvel::handoff {

// 31 characters and a zero byte.
inline constexpr std::string_view kInboxKeyLabel{"quorvel.continuity.inbox.key.v1\0", 32};
inline constexpr std::string_view kInboxAssociatedData = "quorvel.continuity.inbox.v1";
inline constexpr std::size_t kInboxNonceBytes = 24;

inline constexpr std::string_view kNoContinuityKey = "This device has no continuity key.";
inline constexpr std::string_view kNoSystemRandomness = "No system randomness.";
inline constexpr std::string_view kCouldNotEncryptInbox = "Could not encrypt received pages.";

// SHA-256 of the label and the identity's "encryption_secret" text; none without a usable secret.
std::optional<continuity::SecretArray<32>> inbox_storage_key(const Vault& vault);

// None when no entry lives at `now` or there is no vault; else the sealed text or an error.
base::Result<std::optional<std::string>> seal_inbox(const Vault* vault, const std::vector<Incoming>& inbox, uint64_t now);
// None when the text cannot be opened for any reason.
std::optional<std::vector<Incoming>> open_sealed_inbox(const Vault& vault, std::string_view sealed);

}  // namespace quorvel::handoff
