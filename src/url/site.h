// Registrable domains and public suffixes from libpsl's built-in list (private section included).
// https://url.spec.whatwg.org/#host-registrable-domain
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::url {

// The registrable domain of an ASCII (punycode) host, or nothing for IP addresses, public suffixes and hosts
// without one.
std::optional<std::string> registrable_domain(std::string_view host);

// The public suffix of a host ("co.uk", "github.io").
std::optional<std::string> public_suffix(std::string_view host);

// True when `host` is itself a public suffix.
bool is_public_suffix(std::string_view host);

}  // namespace quorvel::url
