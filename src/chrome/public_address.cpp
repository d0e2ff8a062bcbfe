#include "chrome/public_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace quorvel::chrome {

namespace {

struct Range4 {
  uint32_t base;
  int prefix;
};

// Special-purpose IPv4 blocks that are not globally reachable.
constexpr Range4 kNonPublic4[] = {
    {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
    {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0586300, 24}, {0xC0A80000, 16},
    {0xC6120000, 15}, {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  // 224/4
};

bool in_range(uint32_t a, const Range4& r) {
  uint32_t mask = r.prefix == 0 ? 0 : ~uint32_t{0} << (32 - r.prefix);
  return (a & mask) == (r.base & mask);
}

bool is_global_v4(url::Ipv4Address a) {
  if (a >= 0xE0000000) return false;  // multicast, reserved and broadcast
  for (const auto& r : kNonPublic4)
    if (in_range(a, r)) return false;
  return true;
}

bool is_global_v6(const url::Ipv6Address& p) {
  // ::ffff:a.b.c.d
  if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0xFFFF)
    return is_global_v4((uint32_t{p[6]} << 16) | p[7]);
  if ((p[0] & 0xE000) != 0x2000) return false;       // outside 2000::/3
  if (p[0] == 0x2002) return false;                  // 2002::/16 (6to4)
  if (p[0] == 0x2001 && p[1] == 0x0DB8) return false;  // 2001:db8::/32 (documentation)
  if (p[0] == 0x2001 && p[1] < 0x0200) return false;   // 2001::/23 (IETF protocol assignments)
  return true;
}

}  // namespace

bool is_global_address(const IpAddress& address) {
  if (const auto* v4 = std::get_if<url::Ipv4Address>(&address)) return is_global_v4(*v4);
  return is_global_v6(std::get<url::Ipv6Address>(address));
}

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  std::string s(text);
  in_addr a4{};
  if (inet_pton(AF_INET, s.c_str(), &a4) == 1) return IpAddress(url::Ipv4Address{ntohl(a4.s_addr)});
  in6_addr a6{};
  if (inet_pton(AF_INET6, s.c_str(), &a6) == 1) {
    url::Ipv6Address pieces{};
    for (int i = 0; i < 8; ++i) pieces[i] = static_cast<uint16_t>((a6.s6_addr[2 * i] << 8) | a6.s6_addr[2 * i + 1]);
    return IpAddress(pieces);
  }
  return std::nullopt;
}

std::string ip_address_text(const IpAddress& address) {
  std::string out;
  if (const auto* v4 = std::get_if<url::Ipv4Address>(&address)) {
    url::serialize_ipv4(*v4, out);
  } else {
    url::serialize_ipv6(std::get<url::Ipv6Address>(address), out);
  }
  return out;
}

base::Result<std::vector<IpAddress>> system_host_lookup(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) return base::fail(base::Error("could not resolve " + host, {gai_strerror(rc)}));
  std::vector<IpAddress> out;
  for (addrinfo* ai = found; ai != nullptr && out.size() < kMaxResolvedAddresses; ai = ai->ai_next) {
    std::optional<IpAddress> a;
    if (ai->ai_family == AF_INET) {
      a = IpAddress(url::Ipv4Address{ntohl(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr)});
    } else if (ai->ai_family == AF_INET6) {
      const auto& b = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr.s6_addr;
      url::Ipv6Address pieces{};
      for (int i = 0; i < 8; ++i) pieces[i] = static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
      a = IpAddress(pieces);
    }
    if (a && std::find(out.begin(), out.end(), *a) == out.end()) out.push_back(*a);
  }
  freeaddrinfo(found);
  return out;
}

base::Result<std::vector<IpAddress>> public_address_resolver(const std::string& host, const HostLookup& lookup) {
  std::vector<IpAddress> addresses;
  if (auto literal = parse_ip_address(host)) {
    addresses.push_back(*literal);
  } else {
    auto found = lookup(host);
    if (!found) return std::unexpected(found.error());
    addresses = std::move(*found);
    if (addresses.size() > kMaxResolvedAddresses) addresses.resize(kMaxResolvedAddresses);
  }
  if (addresses.empty()) return base::fail(host + " has no address");
  for (const auto& a : addresses)
    if (!is_global_address(a)) return base::fail(host + " resolves to a non-public address (" + ip_address_text(a) + ")");
  return addresses;
}

app::AddressPinner public_address_pinner(HostLookup lookup) {
  return [lookup = std::move(lookup)](const std::string& host) -> base::Result<std::vector<std::string>> {
    auto addresses = public_address_resolver(host, lookup);
    if (!addresses) return std::unexpected(addresses.error());
    std::vector<std::string> out;
    for (const auto& a : *addresses) out.push_back(ip_address_text(a));
    return out;
  };
}

}  // namespace quorvel::chrome
