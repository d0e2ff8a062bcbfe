// The sensitive-site guard: which kind of page an address is, by the sign-in host list and the built-in
// table of sensitive sites. A pure function of the address; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::agent {

inline constexpr uint8_t kSignInPage = 0;
inline constexpr uint8_t kNotSensitive = 7;

// 0 a sign-in page, 1 webmail, 2 banking, brokerage and crypto, 3 payments and checkout, 4 password
// managers, 5 cloud consoles, 6 code-host settings, 7 not sensitive.
uint8_t sensitive_page_kind(std::string_view address);

// The description used in refusals for kinds 1 to 6; empty otherwise.
std::string_view sensitive_kind_description(uint8_t kind);

// Whether the pattern's segments match the beginning of the path's segments ("*" one segment, "**" one or
// more, anything else literally).
bool path_glob_match(std::span<const std::string> pattern, std::span<const std::string> path);

// A pattern cut into its non-empty segments.
std::vector<std::string> pattern_segments(std::string_view pattern);

}  // namespace quorvel::agent
