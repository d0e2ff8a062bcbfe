#include "continuity/privacy.h"

#include <algorithm>

#include "base/strings.h"
#include "base/utf8.h"
#include "continuity/secret.h"
#include "url/ip_address.h"
#include "url/percent_encoding.h"
#include "url/sign_in_hosts.h"
#include "url/url.h"

namespace quorvel::continuity::privacy {

using base::fail;

namespace {

// Special-use names and outside domains whose every name points back at this computer or at the address
// written in the name itself.
constexpr std::string_view kLocalNames[] = {
    "localhost", "local", "internal", "lan", "home", "invalid", "test", "example", "onion",  // special use
    "nip.io",       "sslip.io",  // wildcard DNS: a.b.c.d.<domain> answers with a.b.c.d
    "localtest.me", "lvh.me",    // every name resolves to 127.0.0.1
};

// Workforce identity services: every tenant's sign-in lives on a subdomain.
constexpr std::string_view kSignInDomains[] = {"okta.com", "oktapreview.com", "onelogin.com"};

constexpr std::string_view kSecretFragments[] = {"token",     "password",      "passwd", "secret",  "credential",
                                                 "signature", "authorization", "apikey", "session", "accesskey",
                                                 "otp"};
constexpr std::string_view kSecretNames[] = {"jwt",  "sid",  "key",    "sig",         "pwd",
                                             "code", "auth", "ticket", "samlrequest", "samlresponse"};

constexpr std::string_view kSignInPathWords[] = {
    "sso",      "auth",      "login",      "oauth",      "reset",        "token",          "signin",
    "oauth2",   "verify",    "invite",     "sign-in",    "recover",      "callback",       "password",
    "activate", "authorize", "magic-link", "invitation", "verify-email", "reset-password", "password-reset"};

template <std::size_t N>
bool one_of(std::string_view s, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

bool ends_with_label(std::string_view host, std::string_view domain) {
  return host.size() > domain.size() + 1 && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::string strip_trailing_dots_lower(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return base::ascii_lower(host);
}

// Control characters in the text, read as UTF-8 (C1 controls are the two-byte sequences C2 80 to C2 9F).
bool has_control_bytes(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<uint8_t>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size()) {
      auto n = static_cast<uint8_t>(s[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
  }
  return false;
}

// Calls fn(name) with the percent-decoded bytes of each pair's name, stopping when fn returns true
// (https://url.spec.whatwg.org/#concept-urlencoded-parser). Each name is a copy of part of a page address,
// zeroed once fn has seen it.
template <typename Fn>
bool any_form_name(std::string_view text, Fn fn) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view pair = text.substr(start, end - start);
    if (!pair.empty()) {
      std::string raw(pair.substr(0, pair.find('=')));
      std::replace(raw.begin(), raw.end(), '+', ' ');
      std::string name = url::percent_decode(raw);
      wipe(raw);
      const bool stop = fn(name);
      wipe(name);
      if (stop) return true;
    }
    start = end + 1;
  }
  return false;
}

// Replacing ill-formed UTF-8 by U+FFFD changes no ASCII in a name, so the test can run on the decoded bytes.
bool any_secret_name(std::string_view form) {
  return any_form_name(form, [](const std::string& name) { return is_secret_parameter(name); });
}

bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '=' || c == '_';
}

}  // namespace

std::vector<std::string> form_urlencoded_names(std::string_view text) {
  std::vector<std::string> names;
  any_form_name(text, [&](const std::string& name) {
    names.push_back(base::replace_invalid_utf8(name));
    return false;
  });
  return names;
}

bool is_public_ip(const std::array<uint8_t, 4>& a) {
  const uint32_t v = (uint32_t(a[0]) << 24) | (uint32_t(a[1]) << 16) | (uint32_t(a[2]) << 8) | a[3];
  struct Range {
    uint32_t base;
    int prefix;
  };
  static constexpr Range kNotPublic[] = {
      {0x00000000, 8},   // this network
      {0x0A000000, 8},   // private
      {0x64400000, 10},  // shared address space
      {0x7F000000, 8},   // loopback
      {0xA9FE0000, 16},  // link-local
      {0xAC100000, 12},  // private
      {0xC0000200, 24},  // documentation
      {0xC0A80000, 16},  // private
      {0xC6120000, 15},  // benchmarking
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xE0000000, 3},   // multicast, reserved, broadcast
  };
  for (const Range& r : kNotPublic) {
    const uint32_t mask = ~uint32_t{0} << (32 - r.prefix);
    if ((v & mask) == r.base) return false;
  }
  return true;
}

bool is_public_ip(const std::array<uint8_t, 16>& a) {
  // ::ffff:0:0/96 is judged as its IPv4 address.
  bool mapped =
      std::all_of(a.begin(), a.begin() + 10, [](uint8_t b) { return b == 0; }) && a[10] == 0xff && a[11] == 0xff;
  if (mapped) return is_public_ip(std::array<uint8_t, 4>{a[12], a[13], a[14], a[15]});
  if ((a[0] & 0xE0) != 0x20) return false;                                         // outside 2000::/3
  if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x0d && a[3] == 0xb8) return false;  // 2001:db8::/32
  return true;
}

bool is_local_name(std::string_view host) {
  for (std::string_view name : kLocalNames)
    if (host == name ||
        (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.'))
      return true;
  return false;
}

bool is_sign_in_host(std::string_view host) {
  std::string h = strip_trailing_dots_lower(host);
  WipeOnExit wipe_h(h);
  if (std::ranges::find(url::kSignInHosts, h) != url::kSignInHosts.end()) return true;
  for (std::string_view domain : kSignInDomains)
    if (ends_with_label(h, domain)) return true;
  return false;
}

bool is_secret_parameter(std::string_view name) {
  std::string n;
  WipeOnExit wipe_n(n);
  n.reserve(name.size());
  for (char c : name)
    if (c != '-' && c != '.' && c != '_') n += base::ascii_lower(c);
  for (std::string_view fragment : kSecretFragments)
    if (n.find(fragment) != std::string::npos) return true;
  return one_of(n, kSecretNames);
}

namespace {

// The steps after parsing; `u` is the parsed address.
base::Status judge_url(const url::Url& u) {
  if ((u.scheme() != "http" && u.scheme() != "https") || !u.username_view().empty() || !u.password_view().empty())
    return fail(std::string(kOnlyPublic));
  if (!u.has_host()) return fail(std::string(kMissingHost));

  const std::string_view host = u.host_serialized();
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto pieces = url::parse_ipv6(host.substr(1, host.size() - 2));
    std::array<uint8_t, 16> v6{};
    if (pieces) {
      for (std::size_t i = 0; i < 8; ++i) {
        v6[2 * i] = static_cast<uint8_t>((*pieces)[i] >> 8);
        v6[2 * i + 1] = static_cast<uint8_t>((*pieces)[i] & 0xff);
      }
    }
    if (!pieces || !is_public_ip(v6)) return fail(std::string(kLocalNetwork));
  } else if (auto v4 = url::parse_ipv4(host)) {
    // The parser has already turned every IPv4 form (short, octal, hexadecimal, one number) into an address.
    std::array<uint8_t, 4> b{static_cast<uint8_t>(*v4 >> 24), static_cast<uint8_t>(*v4 >> 16),
                             static_cast<uint8_t>(*v4 >> 8), static_cast<uint8_t>(*v4)};
    if (!is_public_ip(b)) return fail(std::string(kLocalNetwork));
  } else {
    std::string name = strip_trailing_dots_lower(host);
    WipeOnExit wipe_name(name);
    if (name.find('.') == std::string::npos || is_local_name(name)) return fail(std::string(kLocalNetwork));
    if (is_sign_in_host(name)) return fail(std::string(kSignInHost));
  }

  if (auto q = u.query(); q && any_secret_name(*q)) return fail(std::string(kTokens));

  std::string path = url::percent_decode(u.path_view());
  WipeOnExit wipe_path(path);
  if (!base::is_valid_utf8(path)) return fail(std::string(kInvalidPath));
  for (char& c : path) c = base::ascii_lower(c);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (one_of(std::string_view(path).substr(start, end - start), kSignInPathWords))
      return fail(std::string(kSignInPath));
    start = end + 1;
  }

  if (auto f = u.fragment()) {
    if (any_secret_name(*f)) return fail(std::string(kTokens));
    if (f->size() >= 3 && f->starts_with("eyJ")) return fail(std::string(kTokens));
    if (f->size() >= 32 && std::all_of(f->begin(), f->end(), is_token_char)) return fail(std::string(kTokens));
  }
  return {};
}

}  // namespace

base::Result<std::string> validate_url(std::string_view text) {
  if (text.size() > kMaxAddressBytes || has_control_bytes(text)) return fail(std::string(kCannotBeSent));
  // A URL is a string of scalar values; bytes that are not UTF-8 cannot be one.
  if (!base::is_valid_utf8(text)) return fail(std::string(kInvalidAddress));
  auto parsed = url::Url::parse(text);
  if (!parsed) return fail(std::string(kInvalidAddress));
  // The parsed URL's text is a copy of the page address: it is zeroed before the URL goes, on every path.
  struct WipeUrl {
    url::Url& u;
    ~WipeUrl() { u.wipe(); }
  } wipe_parsed{*parsed};
  if (auto judged = judge_url(*parsed); !judged) return fail(judged.error());
  return parsed->href();
}

}  // namespace quorvel::continuity::privacy
