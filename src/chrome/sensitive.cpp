#include "chrome/sensitive.h"

#include <algorithm>

#include "base/json.h"
#include "base/strings.h"
#include "url/sign_in_hosts.h"
#include "url/url.h"

namespace quorvel::chrome {

bool is_sensitive_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  std::string h = base::ascii_lower(host);
  if (std::ranges::find(url::kSignInHosts, h) != url::kSignInHosts.end()) return true;
  return std::ranges::any_of(kSignInSuffixes,
                             [&](std::string_view s) { return h.size() > s.size() && h.ends_with(s); });
}

bool is_sensitive_url(std::string_view address) {
  auto u = url::Url::parse(address);
  if (!u || (u->scheme() != "http" && u->scheme() != "https") || !u->has_host()) return false;
  return is_sensitive_host(u->host_serialized());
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
