// Standard base64 (RFC 4648 section 4: "+", "/", padded with "="), beside base64url in random.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::base {

std::string base64_encode(std::span<const uint8_t> bytes);
// Accepts only the canonical padded form: length a multiple of 4, at most two "=" at the end, unused
// trailing bits zero.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace quorvel::base
