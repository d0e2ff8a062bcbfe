#include "chrome/sensitive.h"

#include <algorithm>
#include <optional>

#include "base/json.h"
#include "base/strings.h"
#include "url/sign_in_hosts.h"
#include "url/url.h"

namespace quorvel::chrome {

namespace {

std::string comparable_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return base::ascii_lower(host);
}

bool listed_host(const std::string& h) {
  return std::ranges::find(url::kSignInHosts, h) != url::kSignInHosts.end();
}

bool under_listed_suffix(const std::string& h) {
  return std::ranges::any_of(kSignInSuffixes,
                             [&](std::string_view s) { return h.size() > s.size() && h.ends_with(s); });
}

std::optional<std::string> web_host(std::string_view address) {
  auto u = url::Url::parse(address);
  if (!u || (u->scheme() != "http" && u->scheme() != "https") || !u->has_host()) return std::nullopt;
  return std::string(u->host_serialized());
}

}  // namespace

bool is_sensitive_host(std::string_view host) {
  std::string h = comparable_host(host);
  return !h.empty() && (listed_host(h) || under_listed_suffix(h));
}

bool is_sensitive_url(std::string_view address) {
  auto host = web_host(address);
  return host && is_sensitive_host(*host);
}

bool is_identity_tenant_host(std::string_view host) {
  std::string h = comparable_host(host);
  return !h.empty() && !listed_host(h) && under_listed_suffix(h);
}

bool is_identity_tenant_url(std::string_view address) {
  auto host = web_host(address);
  return host && is_identity_tenant_host(*host);
}

std::string sensitive_hosts_json() {
  base::ordered_json o;
  o["hosts"] = base::ordered_json::array();
  for (auto h : url::kSignInHosts) o["hosts"].push_back(std::string(h));
  o["suffixes"] = base::ordered_json::array();
  for (auto s : kSignInSuffixes) o["suffixes"].push_back(std::string(s));
  return base::dump_compact(o);
}

std::string fill_sensitive_placeholder(std::string_view script) {
  std::string out;
  std::string object;
  std::size_t from = 0;
  for (;;) {
    std::size_t at = script.find(kSensitivePlaceholder, from);
    if (at == std::string_view::npos) break;
    if (object.empty()) object = sensitive_hosts_json();
    out.append(script.substr(from, at - from));
    out += object;
    from = at + kSensitivePlaceholder.size();
  }
  out.append(script.substr(from));
  return out;
}

}  // namespace quorvel::chrome
