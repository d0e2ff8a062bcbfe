// URL predicates shared across the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::url {

// True when `text` parses as a URL whose scheme is http or https.
bool is_http_url(std::string_view text);

// True when `text` parses as a URL whose host is "localhost" (any ASCII case), an IPv4 address whose first
// number is 127, or the IPv6 address ::1; false otherwise, also for no host or no parse.
bool is_loopback_url(std::string_view text);

// The host of a parsed http(s) URL, lower-cased, without trailing dots and without "www." (as the shared
// helper defines it); nothing when the text does not parse or has no host.
std::optional<std::string> normalized_host(std::string_view text);

// True when two addresses share a registrable domain (or host, where there is none).
bool same_site(std::string_view a, std::string_view b);

}  // namespace quorvel::url
