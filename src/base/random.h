// Secure randomness, base64url without padding, and UUID texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::base {

// Fills `out` from the kernel's entropy source; fails with "Secure randomness is unavailable".
Status fill_random(std::span<uint8_t> out);
Result<std::vector<uint8_t>> random_bytes(std::size_t n);

// RFC 4648 section 5 alphabet, no padding.
std::string base64url_encode(std::span<const uint8_t> bytes);
inline std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}
// Accepts only the canonical unpadded form: no '=', no other characters, unused trailing bits zero.
std::optional<std::vector<uint8_t>> base64url_decode(std::string_view text);

// Lower-case hexadecimal.
std::string hex_encode(std::span<const uint8_t> bytes);

// A random (version 4) UUID in canonical lower-case text.
Result<std::string> random_uuid();
// True for a canonical lower-case UUID text (8-4-4-4-12 hex digits).
bool is_canonical_uuid(std::string_view text);

}  // namespace quorvel::base
