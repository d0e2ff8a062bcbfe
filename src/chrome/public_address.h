// Which IP addresses count as public, and the name resolver of web research built on that rule: it
// connects only to public addresses, and only to the ones it checked (see app::HttpRequest::pin_addresses).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/http_client.h"
#include "base/error.h"
#include "url/ip_address.h"

namespace quorvel::chrome {

using IpAddress = std::variant<url::Ipv4Address, url::Ipv6Address>;

// Not public: IPv4 0/8, 10/8, 100.64/10, 127/8, 169.254/16, 172.16/12, 192.0.0/24, 192.0.2/24,
// 192.88.99/24, 192.168/16, 198.18/15, 198.51.100/24, 203.0.113/24 and 224/4 upwards; IPv6 outside
// 2000::/3 and, inside it, 2002::/16, 2001:db8::/32 and 2001::/23. ::ffff:a.b.c.d is judged as a.b.c.d.
bool is_global_address(const IpAddress& address);

// A numeric address ("8.8.8.8", "2001:db8::1", no brackets); nothing for any other text.
std::optional<IpAddress> parse_ip_address(std::string_view text);
std::string ip_address_text(const IpAddress& address);

inline constexpr std::size_t kMaxResolvedAddresses = 16;

// The addresses of a host name.
using HostLookup = std::function<base::Result<std::vector<IpAddress>>(const std::string& host)>;
// The system resolver (getaddrinfo), at most kMaxResolvedAddresses addresses, duplicates dropped.
base::Result<std::vector<IpAddress>> system_host_lookup(const std::string& host);

// The addresses of `host` (a name, or a numeric address taken as it is), all public; an error, before
// anything is contacted, when the host has no address or any one of its addresses is not public.
base::Result<std::vector<IpAddress>> public_address_resolver(const std::string& host,
                                                             const HostLookup& lookup = system_host_lookup);

// The resolver in the form an HTTP request pins its addresses with.
app::AddressPinner public_address_pinner(HostLookup lookup = system_host_lookup);

}  // namespace quorvel::chrome
