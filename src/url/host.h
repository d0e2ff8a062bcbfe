// Hosts of URLs: domains (with IDNA by ICU's UTS #46), IP addresses, opaque and empty hosts.
// https://url.spec.whatwg.org/#concept-host
// "A host is a domain, an IP address, an opaque host, or an empty host. Typically a host serves as a network
// address, but it is sometimes used as opaque identifier in URLs where a network address is not necessary."
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::url {

enum class HostKind : uint8_t { kDomain, kIpv4, kIpv6, kOpaque, kEmpty };

struct Host {
  HostKind kind = HostKind::kEmpty;
  // The host serializer's text (https://url.spec.whatwg.org/#concept-host-serializer): "example.com",
  // "127.0.0.1", "[::1]".
  std::string serialized;

  friend bool operator==(const Host&, const Host&) = default;
};

// https://url.spec.whatwg.org/#forbidden-host-code-point
bool is_forbidden_host_code_point(char c);
// https://url.spec.whatwg.org/#forbidden-domain-code-point
bool is_forbidden_domain_code_point(char c);

// https://url.spec.whatwg.org/#concept-host-parser: `is_opaque` is true for the hosts of non-special URLs.
// The error message is "invalid host".
base::Result<Host> parse_host(std::string_view input, bool is_opaque);

// The same, appending the serialized host to `out` (left as it was on failure); for the URL parser.
std::optional<HostKind> parse_host_append(std::string_view input, bool is_opaque, std::string& out);
// parse_host_append for a special URL's host that is known to hold only lower-case ASCII letters, digits
// and the other bytes a domain allows as they are.
std::optional<HostKind> parse_lower_ascii_domain_append(std::string_view domain, std::string& out);

// https://url.spec.whatwg.org/#concept-domain-to-ascii: UTS #46 ToASCII with the standard's flags
// (CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength follow `be_strict`; CheckBidi, CheckJoiners and
// nontransitional processing always). An ASCII domain is only lower-cased when `be_strict` is false.
// AD-HOC: ICU 72's UTS #46 data (Unicode 15.0) is brought up to date for the code points whose mapping
// changed since; code points assigned after Unicode 15.0 stay disallowed (see host.cpp).
// The error message is "invalid domain".
base::Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// https://url.spec.whatwg.org/#concept-domain-to-unicode: UTS #46 ToUnicode with the same flags; never
// fails (a label that does not decode is kept as it is, in lower case).
std::string domain_to_unicode(std::string_view domain, bool be_strict = false);

}  // namespace quorvel::url
