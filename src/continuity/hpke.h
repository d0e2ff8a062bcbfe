// Hybrid Public Key Encryption (RFC 9180, https://www.rfc-editor.org/rfc/rfc9180): "a scheme that
// provides a variant of public key encryption of arbitrary-sized plaintexts for a recipient public key".
// Only the suite continuity uses: mode_base, KEM 0x0020 DHKEM(X25519, HKDF-SHA256), KDF 0x0001
// HKDF-SHA256, AEAD 0x0003 ChaCha20-Poly1305, no pre-shared key. Composed from libsodium's X25519 and
// ChaCha20-Poly1305 (IETF) and our HKDF; libsodium 1.0.18 has no HPKE of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "continuity/secret.h"

namespace quorvel::continuity::hpke {

inline constexpr std::size_t kNsk = 32;      // private key
inline constexpr std::size_t kNpk = 32;      // public key, also Nenc
inline constexpr std::size_t kNsecret = 32;  // KEM shared secret
inline constexpr std::size_t kNk = 32;       // AEAD key
inline constexpr std::size_t kNn = 12;       // AEAD nonce
inline constexpr std::size_t kNt = 16;       // AEAD tag
inline constexpr std::size_t kNh = 32;       // KDF output

using PublicKey = std::array<uint8_t, kNpk>;

struct KeyPair {
  SecretArray<kNsk> private_key;
  PublicKey public_key{};
};

// X25519(sk, 9): the public key of a private key; false when the library refuses the key.
bool x25519_public_key(std::span<const uint8_t, kNsk> private_key, PublicKey& public_key);

// DH(sk, pk) = X25519(sk, pk); false when the result is all zeros, the check RFC 9180 section 7.1.4 asks
// for (libsodium reports it).
bool x25519(std::span<const uint8_t, kNsk> private_key, std::span<const uint8_t, kNpk> public_key,
            SecretArray<32>& shared);

// DeriveKeyPair(ikm) of DHKEM(X25519, HKDF-SHA256), RFC 9180 section 7.1.3.
bool derive_key_pair(std::span<const uint8_t> ikm, KeyPair& out);

// Encap with the ephemeral key pair DeriveKeyPair(ikm_e): enc and the KEM shared secret. False when the
// X25519 result is all zeros (a small-order recipient key), as RFC 9180 section 7.1.4 requires.
bool encap(std::span<const uint8_t, kNpk> pk_r, std::span<const uint8_t> ikm_e, PublicKey& enc,
           SecretArray<kNsecret>& shared_secret);
// Decap(enc, skR).
bool decap(std::span<const uint8_t, kNpk> enc, std::span<const uint8_t, kNsk> sk_r,
           SecretArray<kNsecret>& shared_secret);

// The AEAD of the suite (RFC 8439); false on a key or nonce of the wrong size, or (open) a failed tag.
bool aead_seal(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
               std::span<const uint8_t> plaintext, std::vector<uint8_t>& ciphertext);
bool aead_open(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
               std::span<const uint8_t> ciphertext, std::vector<uint8_t>& plaintext);

// An encryption context after KeySchedule (RFC 9180 section 5.1), for either side.
class Context {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // KeySchedule(mode_base, shared_secret, info, default_psk, default_psk_id).
  static void key_schedule(std::span<const uint8_t> shared_secret, std::span<const uint8_t> info, Context& out);

  // Seal and Open with the current sequence number, then increment it; false on failure (the sequence number
  // is not advanced by a failed open).
  bool seal(std::span<const uint8_t> aad, std::span<const uint8_t> plaintext, std::vector<uint8_t>& ciphertext);
  bool open(std::span<const uint8_t> aad, std::span<const uint8_t> ciphertext, std::vector<uint8_t>& plaintext);
  // Export(exporter_context, L); false when L is beyond 255*Nh.
  bool export_secret(std::span<const uint8_t> exporter_context, std::span<uint8_t> out) const;

  // The schedule's values, for checking against published vectors.
  const std::array<uint8_t, 1 + 2 * kNh>& key_schedule_context() const { return key_schedule_context_; }
  const SecretArray<kNh>& secret() const { return secret_; }
  const SecretArray<kNk>& key() const { return key_; }
  const SecretArray<kNn>& base_nonce() const { return base_nonce_; }
  const SecretArray<kNh>& exporter_secret() const { return exporter_secret_; }
  uint64_t sequence_number() const { return seq_; }
  // Moves the sequence number, for vectors that skip messages.
  void set_sequence_number(uint64_t seq) { seq_ = seq; }

 private:
  void nonce(SecretArray<kNn>& out) const;

  std::array<uint8_t, 1 + 2 * kNh> key_schedule_context_{};
  SecretArray<kNh> secret_;
  SecretArray<kNk> key_;
  SecretArray<kNn> base_nonce_;
  SecretArray<kNh> exporter_secret_;
  uint64_t seq_ = 0;
};

// SetupBaseS(pkR, info) with the ephemeral key pair DeriveKeyPair(ikm_e).
bool setup_base_s(std::span<const uint8_t, kNpk> pk_r, std::span<const uint8_t> info, std::span<const uint8_t> ikm_e,
                  PublicKey& enc, Context& ctx);
// SetupBaseR(enc, skR, info).
bool setup_base_r(std::span<const uint8_t, kNpk> enc, std::span<const uint8_t, kNsk> sk_r,
                  std::span<const uint8_t> info, Context& ctx);

}  // namespace quorvel::continuity::hpke
