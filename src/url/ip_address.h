// IPv4 and IPv6 addresses as URL hosts.
// https://url.spec.whatwg.org/#concept-ipv4 "An IPv4 address is a 32-bit unsigned integer that identifies a
// network address." https://url.spec.whatwg.org/#concept-ipv6 "An IPv6 address is a 128-bit unsigned
// integer that identifies a network address", held as eight 16-bit pieces.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::url {

using Ipv4Address = uint32_t;
using Ipv6Address = std::array<uint16_t, 8>;

// https://url.spec.whatwg.org/#ends-in-a-number-checker: whether a domain's last label (a trailing empty
// label aside) is a number, which makes the host parser read the domain as an IPv4 address.
bool ends_in_a_number(std::string_view domain);

// https://url.spec.whatwg.org/#concept-ipv4-parser: "1.2.3.4", also with fewer parts ("127.1"), hexadecimal
// ("0x7f.1") and octal ("0177.0.0.1") numbers; nothing on failure.
std::optional<Ipv4Address> parse_ipv4(std::string_view input);

// https://url.spec.whatwg.org/#concept-ipv6-parser: the text between the brackets ("::1", "::ffff:1.2.3.4").
std::optional<Ipv6Address> parse_ipv6(std::string_view input);

// https://url.spec.whatwg.org/#concept-ipv4-serializer ("127.0.0.1").
void serialize_ipv4(Ipv4Address address, std::string& out);
// https://url.spec.whatwg.org/#concept-ipv6-serializer, without the brackets ("::1", "2001:db8::1").
void serialize_ipv6(const Ipv6Address& address, std::string& out);

}  // namespace quorvel::url
