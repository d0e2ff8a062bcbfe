#include "url/predicates.h"

#include "base/strings.h"
#include "url/ip_address.h"
#include "url/origin.h"
#include "url/url.h"

namespace quorvel::url {
namespace {

std::optional<std::string> trimmed_lower_host(const Url& url) {
  if (!url.has_host()) return std::nullopt;
  std::string_view host = url.host_serialized();
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  return base::ascii_lower(host);
}

bool is_private_ipv4(Ipv4Address a) {
  const auto in = [a](Ipv4Address net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) ||
         in(0xAC100000, 12) || in(0xC0A80000, 16) || in(0x64400000, 10) || a == 0xFFFFFFFF;
}

bool is_private_ipv6(const Ipv6Address& a) {
  bool high_zero = true;
  for (int i = 0; i < 6; ++i) high_zero = high_zero && a[static_cast<size_t>(i)] == 0;
  if (high_zero && a[6] == 0 && (a[7] == 0 || a[7] == 1)) return true;  // :: and ::1
  if ((a[0] & 0xFE00) == 0xFC00 || (a[0] & 0xFFC0) == 0xFE80) return true;
  bool mapped = a[5] == 0xFFFF;
  for (int i = 0; i < 5; ++i) mapped = mapped && a[static_cast<size_t>(i)] == 0;
  return mapped && is_private_ipv4((static_cast<Ipv4Address>(a[6]) << 16) | a[7]);
}

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

bool is_http_url(std::string_view text) {
  auto url = Url::parse(text);
  return url && is_http_scheme(url->scheme()) && url->has_host() && !url->host_serialized().empty();
}

bool is_loopback_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url || !url->has_host()) return false;
  const std::string_view host = url->host_serialized();
  switch (url->host_kind()) {
    case HostKind::kDomain:
    case HostKind::kOpaque:
      return base::ascii_iequals(host, "localhost");
    case HostKind::kIpv4:
      return host.starts_with("127.");
    case HostKind::kIpv6:
      return host == "[::1]";
    case HostKind::kEmpty:
      return false;
  }
  return false;
}

std::optional<std::string> normalized_host(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return std::nullopt;
  return trimmed_lower_host(*url);
}

std::optional<std::string> url_host(std::string_view text) {
  auto url = Url::parse(text);
  if (!url || !is_http_scheme(url->scheme())) return std::nullopt;
  return trimmed_lower_host(*url);
}

bool is_private_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url || !url->has_host()) return true;
  const std::string_view host = url->host_serialized();
  if (url->host_kind() == HostKind::kIpv4) {
    auto address = parse_ipv4(host);
    return !address || is_private_ipv4(*address);
  }
  if (url->host_kind() == HostKind::kIpv6) {
    auto address = parse_ipv6(host.substr(1, host.size() - 2));
    return !address || is_private_ipv6(*address);
  }
  const auto name = trimmed_lower_host(*url);
  if (!name || name->find('.') == std::string::npos) return true;
  for (std::string_view suffix : {".localhost", ".local", ".internal", ".lan", ".home.arpa", ".intranet", ".corp"}) {
    if (name->ends_with(suffix)) return true;
  }
  return false;
}

bool same_site(std::string_view a, std::string_view b) {
  auto ua = Url::parse(a);
  auto ub = Url::parse(b);
  if (!ua || !ub) return false;
  return same_origin(origin_of(*ua), origin_of(*ub));
}

bool is_inheriting_about_url(std::string_view text) {
  std::string_view bare = text.substr(0, text.find_first_of("?#"));
  return bare == "about:blank" || bare == "about:srcdoc";
}

std::string judged_document_url(std::string_view document_url, std::string_view origin) {
  auto origin_page = [](std::string_view serialized) -> std::optional<std::string> {
    auto parsed = Url::parse(serialized);
    if (!parsed || !is_http_scheme(parsed->scheme()) || !parsed->has_host()) return std::nullopt;
    return parsed->origin() + "/";
  };
  if (is_http_url(document_url)) return std::string(document_url);
  if (document_url.starts_with("blob:")) {
    if (auto parsed = Url::parse(document_url)) {
      if (auto page = origin_page(parsed->origin())) return *page;
    }
  } else if (is_inheriting_about_url(document_url) && !origin.empty()) {
    if (auto page = origin_page(origin)) return *page;
  }
  return std::string(document_url);
}

}  // namespace quorvel::url
