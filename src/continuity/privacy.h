// Address privacy rule: whether a page address may leave this device inside a hand-off. Only public web
// addresses over http or https pass, without credentials, local-network or special-use hosts, the sign-in
// hosts of large identity providers, or sign-in and access tokens in their query, path or fragment. A
// passing address comes back in its WHATWG serialisation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::continuity::privacy {

inline constexpr std::size_t kMaxAddressBytes = 4096;

inline constexpr std::string_view kCannotBeSent = "This page address cannot be sent.";
inline constexpr std::string_view kInvalidAddress = "Invalid page address";
inline constexpr std::string_view kOnlyPublic = "Only public website links without credentials can be sent.";
inline constexpr std::string_view kMissingHost = "Missing website host";
inline constexpr std::string_view kLocalNetwork = "Local network pages stay on this device.";
inline constexpr std::string_view kSignInHost = "Sign-in pages stay on this device.";
inline constexpr std::string_view kTokens = "Links containing sign-in or access tokens stay here.";
inline constexpr std::string_view kInvalidPath = "Invalid page path";
inline constexpr std::string_view kSignInPath = "Sign-in and invitation links stay here.";

// The normalised address, or (as the error message) the sentence that says why the page stays here.
base::Result<std::string> validate_url(std::string_view text);

bool is_public_ip(const std::array<uint8_t, 4>& v4);
bool is_public_ip(const std::array<uint8_t, 16>& v6);
// `host` is lower-case ASCII without trailing dots.
bool is_local_name(std::string_view host);
bool is_sign_in_host(std::string_view host);
bool is_secret_parameter(std::string_view name);

// The names of an application/x-www-form-urlencoded text, decoded (empty pairs skipped, '+' as space,
// percent escapes decoded, bytes that are not UTF-8 as U+FFFD).
std::vector<std::string> form_urlencoded_names(std::string_view text);

}  // namespace quorvel::continuity::privacy
