// Minisign signatures checked with libsodium: public-key files ("Ed", key id, Ed25519 key) and signature
// files whose signature is over the BLAKE2b-512 digest of the data ("ED"), with the global signature over
// the signature and its trusted comment. Signatures over the raw data ("Ed", minisign's legacy mode) are
// read but never accepted. The update's own texts wrap these files in standard base64.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::update {

// Failures are the user's English texts.
template <typename T>
using Outcome = std::expected<T, std::string>;

inline constexpr std::size_t kMaxUpdateKeys = 4;
inline constexpr std::size_t kDigestReadBytes = 65'536;

using KeyId = std::array<uint8_t, 8>;

struct UpdateKey {
  std::string algorithm;  // "Ed"
  KeyId key_id{};
  std::array<uint8_t, 32> public_key{};
};

struct MinisignSignature {
  std::string algorithm;  // "ED" (pre-hashed) or "Ed" (legacy)
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
  bool prehashed() const { return algorithm == "ED"; }
};

// Trimmed, correctly padded standard base64 whose bytes are UTF-8: the text, or "not base64" / "not text".
Outcome<std::string> decode_base64_text(std::string_view text);

// The two-line public-key file minisign -G writes.
Outcome<UpdateKey> parse_minisign_public_key(std::string_view file_text);
// The four-line .minisig file.
Outcome<MinisignSignature> parse_minisign_signature(std::string_view file_text);
// A base64 signature text: decode_base64_text's failures as they are, a reader failure as
// "unreadable signature: ...".
Outcome<MinisignSignature> parse_minisign_text(std::string_view text);

// The key list: one base64 public-key file per line, "#" lines and blank lines skipped, CR before LF
// dropped, at most kMaxUpdateKeys keys.
Outcome<std::vector<UpdateKey>> load_update_keys(std::string_view list_text);

// Whether `key` made `sig` (pre-hashed kind, same key id) over the data with this BLAKE2b-512 digest.
bool signature_verifies(const UpdateKey& key, const MinisignSignature& sig, std::span<const uint8_t, 64> digest);

// BLAKE2b-512 of `bytes`.
std::array<uint8_t, 64> blake2b_512(std::string_view bytes);
// BLAKE2b-512 of a whole open file, read from its start in kDigestReadBytes pieces (the offset is not
// moved); the system's error text on a read failure.
Outcome<std::array<uint8_t, 64>> blake2b_512_of_fd(int fd);

// The first key in list order that made `sig` over `bytes`; "the signature does not match" when none did.
Outcome<void> verify_bytes(const std::vector<UpdateKey>& keys, std::string_view bytes, const MinisignSignature& sig);

// Checks data known by its BLAKE2b-512 digest against a base64 signature text, with the texts of a file
// check ("no update key is trusted", "the signature does not match", "the signature cannot check a file
// this way").
Outcome<void> verify_digest(const std::vector<UpdateKey>& keys, const std::array<uint8_t, 64>& digest,
                            std::string_view signature_text);

// Checks an open file against a base64 signature text (the file is read from its start).
Outcome<void> verify_update_signature(const std::vector<UpdateKey>& keys, int fd, std::string_view signature_text);
// The same for a file by path; a file that cannot be opened gives the system's text.
Outcome<void> verify_update_signature(const std::vector<UpdateKey>& keys, const std::filesystem::path& path,
                                      std::string_view signature_text);

}  // namespace quorvel::update
