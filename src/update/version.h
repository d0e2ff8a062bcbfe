// Release version numbers as the update manifest writes them: three dot-separated decimal parts
// ("0.2.37"), an optional leading "v" (any number of them) and a "+" before a part tolerated.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::update {

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

// None for anything but exactly three parts that each fit in 64 bits.
std::optional<Version> parse_version(std::string_view text);

}  // namespace quorvel::update
