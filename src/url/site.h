// Registrable domains and public suffixes, from libpsl's built-in Public Suffix List (its private section
// included, so a shared hosting domain such as "github.io" is a public suffix).
// https://url.spec.whatwg.org/#host-public-suffix "The public suffix of a host is the portion of the host
// that is included on the Public Suffix List"; https://url.spec.whatwg.org/#host-registrable-domain "the
// most specific public suffix, along with the domain label immediately preceding it, if any".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::url {

// The registrable domain of an ASCII (punycode) host, trailing dots ignored: "example.co.uk" for
// "www.example.co.uk"; nothing for IP addresses, empty hosts, public suffixes and single labels.
std::optional<std::string> registrable_domain(std::string_view host);

// The public suffix of a host, trailing dots ignored: "co.uk", "github.io"; under a top-level domain the list
// does not know, the last label. Nothing for IP addresses and empty hosts.
std::optional<std::string> public_suffix(std::string_view host);

// True when `host` (trailing dots ignored) is itself a public suffix, single unknown labels included.
bool is_public_suffix(std::string_view host);

// The site of an http or https URL: the registrable domain of its host with trailing dots removed, or that
// host itself when it has none (an IP address, "localhost", a public suffix). Nothing for other URLs.
std::optional<std::string> url_site(std::string_view url_text);

}  // namespace quorvel::url
