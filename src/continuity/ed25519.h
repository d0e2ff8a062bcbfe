// Ed25519 (RFC 8032, https://www.rfc-editor.org/rfc/rfc8032): keys from a 32-byte seed, deterministic
// signatures and strict verification, over libsodium.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "continuity/secret.h"

namespace quorvel::continuity::ed25519 {

inline constexpr std::size_t kSeedBytes = 32;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

using PublicKey = std::array<uint8_t, kPublicKeyBytes>;
using Signature = std::array<uint8_t, kSignatureBytes>;

// RFC 8032 section 5.1.3: the 32 bytes decode as a point of the curve (y below p, a square root of
// (y^2-1)/(d y^2+1) exists, and x = 0 does not come with the sign bit set). Small-order and mixed-order
// points decode; libsodium's crypto_core_ed25519_is_valid_point refuses those as well, so it is not used.
bool decodes_as_point(std::span<const uint8_t, kPublicKeyBytes> key);

// RFC 8032 section 5.1.5: the public key of a seed.
void public_key(std::span<const uint8_t, kSeedBytes> seed, PublicKey& out);

// RFC 8032 section 5.1.6, deterministic.
void sign(std::span<const uint8_t, kSeedBytes> seed, std::span<const uint8_t> message, Signature& out);

// Strict verification: S below the group order L, neither A nor R of small order, A and R canonical, and
// the cofactorless equation [S]B = R + [k]A with k = SHA-512(R || A || M) mod L.
bool verify(std::span<const uint8_t, kSignatureBytes> signature, std::span<const uint8_t> message,
            std::span<const uint8_t, kPublicKeyBytes> key);

}  // namespace quorvel::continuity::ed25519
