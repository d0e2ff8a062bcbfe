// HKDF with HMAC-SHA-256 (RFC 5869, https://www.rfc-editor.org/rfc/rfc5869): "a simple HMAC-based
// key-derivation function, which can be used as a building block in various protocols and applications".
// libsodium 1.0.18 has HMAC-SHA-256 but no HKDF, so the two steps are composed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::continuity::hkdf {

inline constexpr std::size_t kHashLen = 32;
// RFC 5869 section 2.3: L <= 255*HashLen.
inline constexpr std::size_t kMaxOutput = 255 * kHashLen;

// HKDF-Extract(salt, IKM) -> PRK. An empty salt stands for HashLen zero bytes.
void extract(std::span<const uint8_t> salt, std::span<const uint8_t> ikm, std::span<uint8_t, kHashLen> prk);

// HKDF-Expand(PRK, info, L) into `okm` (L = okm.size()); false, with `okm` zeroed, when L > 255*HashLen.
bool expand(std::span<const uint8_t> prk, std::span<const uint8_t> info, std::span<uint8_t> okm);

}  // namespace quorvel::continuity::hkdf
