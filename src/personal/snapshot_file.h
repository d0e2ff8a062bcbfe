// The encrypted snapshot file: "QUOSYNC1", a 16-byte Argon2id salt, a 24-byte XChaCha20-Poly1305 nonce,
// then the sealed plaintext with its tag, the magic as associated data. Sealing, writing under a fresh name
// that never replaces anything, and opening with every refusal worded for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret.h"
#include "base/ui_text.h"
#include "personal/snapshot_record.h"

namespace quorvel::personal {

inline constexpr std::string_view kSnapshotMagic = "QUOSYNC1";
inline constexpr std::size_t kSnapshotSaltBytes = 16;
inline constexpr std::size_t kSnapshotNonceBytes = 24;
inline constexpr std::size_t kSnapshotTagBytes = 16;
inline constexpr std::size_t kSnapshotKeyBytes = 32;
inline constexpr std::size_t kSnapshotHeaderBytes = 8 + kSnapshotSaltBytes + kSnapshotNonceBytes;
inline constexpr std::size_t kMinSnapshotFileBytes = kSnapshotHeaderBytes + kSnapshotTagBytes;
inline constexpr std::size_t kMaxSnapshotFileBytes = 16'777'216;
inline constexpr std::size_t kMaxSnapshotPlaintextBytes = kMaxSnapshotFileBytes - kMinSnapshotFileBytes;
// Argon2id (version 0x13): two passes over 19,456 KiB, one lane.
inline constexpr unsigned long long kSnapshotOpsLimit = 2;
inline constexpr std::size_t kSnapshotMemLimit = 19'456 * 1'024;
inline constexpr std::size_t kSnapshotNameRandomBytes = 8;
inline constexpr int kMaxTemporaryNameAttempts = 65'536;

inline constexpr std::string_view kSnapshotTooLarge = base::ui_text("Snapshot too large");
inline constexpr std::string_view kSyncRandomUnavailable = "Random source unavailable";
inline constexpr std::string_view kKeyDerivationFailed = base::ui_text("Couldn't derive encryption key");
inline constexpr std::string_view kEncryptionFailed = "Couldn't encrypt snapshot";
inline constexpr std::string_view kNotASnapshot = base::ui_text("Not a supported encrypted Quorvel snapshot");
inline constexpr std::string_view kSnapshotDoesNotOpen = base::ui_text("Wrong passphrase, or the snapshot was changed or damaged");
inline constexpr std::string_view kTooManyTemporaryFiles = "too many temporary files exist";

using SnapshotKey = base::SecretArray<kSnapshotKeyBytes>;

namespace detail {
// XChaCha20-Poly1305 as the file uses it: `out` receives the ciphertext followed by the 16-byte tag
// (plaintext.size() + 16 bytes). False when the library refuses.
bool xchacha_seal(std::span<const uint8_t, kSnapshotKeyBytes> key, std::span<const uint8_t, kSnapshotNonceBytes> nonce,
                  std::span<const uint8_t> associated, std::span<const uint8_t> plaintext, uint8_t* out);
// `out` receives sealed.size() - 16 bytes; false when the tag does not verify.
bool xchacha_open(std::span<const uint8_t, kSnapshotKeyBytes> key, std::span<const uint8_t, kSnapshotNonceBytes> nonce,
                  std::span<const uint8_t> associated, std::span<const uint8_t> sealed, uint8_t* out);
}  // namespace detail

// The key for `passphrase` (its bytes as typed) and `salt`.
base::Status derive_snapshot_key(std::string_view passphrase, std::span<const uint8_t, kSnapshotSaltBytes> salt,
                                 SnapshotKey& key);

// The whole file for `snapshot`, with a fresh salt and nonce; the plaintext and the key are wiped on every
// path.
base::Result<std::vector<uint8_t>> seal_snapshot(const Snapshot& snapshot, std::string_view passphrase);

// "quorvel-{created_ms}-{16 hex digits}.quosync" from eight fresh random bytes.
base::Result<std::string> snapshot_file_name(uint64_t created_ms);

// Creates a new file under a fresh name in `folder` (through a temporary sibling, synced, then moved to a
// name that must not exist yet) with mode 0666 less the umask. Never replaces a file; on failure nothing
// new is left behind.
base::Status write_snapshot_file(const std::filesystem::path& folder, uint64_t created_ms,
                                 std::span<const uint8_t> bytes);

// Reads, decrypts, parses and validates one file; the passphrase, the key and the plaintext are wiped
// before it returns.
base::Result<Snapshot> open_snapshot(const std::filesystem::path& path, base::SecretText passphrase);

}  // namespace quorvel::personal
