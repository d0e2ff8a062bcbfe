#include "url/predicates.h"

#include "url/origin.h"
#include "url/url.h"

namespace quorvel::url {
namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::optional<std::string> trimmed_lower_host(const Url& url) {
  if (!url.has_host()) return std::nullopt;
  std::string_view host = url.host_serialized();
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  std::string out(host);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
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
      return equals_ignoring_ascii_case(host, "localhost");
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

bool same_site(std::string_view a, std::string_view b) {
  auto ua = Url::parse(a);
  auto ub = Url::parse(b);
  if (!ua || !ub) return false;
  return same_origin(origin_of(*ua), origin_of(*ub));
}

}  // namespace quorvel::url
