#include "url/site.h"

#include <libpsl.h>

#include "base/strings.h"
#include "url/ip_address.h"
#include "url/predicates.h"

namespace quorvel::url {
namespace {

const psl_ctx_t* suffix_list() {
  // The built-in list is compiled into libpsl; psl_latest is the fallback for a build without one.
  static const psl_ctx_t* const ctx = [] {
    const psl_ctx_t* builtin = psl_builtin();
    return builtin != nullptr ? builtin : psl_latest(nullptr);
  }();
  return ctx;
}

// The host as libpsl takes it: trailing dots removed, ASCII lower case; nothing for an IP address or "".
std::optional<std::string> list_key(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.front() == '[') return std::nullopt;
  std::string key = base::ascii_lower(host);
  if (ends_in_a_number(key) && parse_ipv4(key)) return std::nullopt;
  return key;
}

}  // namespace

std::optional<std::string> registrable_domain(std::string_view host) {
  auto key = list_key(host);
  if (!key || suffix_list() == nullptr) return std::nullopt;
  const char* found = psl_registrable_domain(suffix_list(), key->c_str());
  if (found == nullptr) return std::nullopt;
  return std::string(found);
}

std::optional<std::string> public_suffix(std::string_view host) {
  auto key = list_key(host);
  if (!key || suffix_list() == nullptr) return std::nullopt;
  const char* found = psl_unregistrable_domain(suffix_list(), key->c_str());
  if (found == nullptr) return std::nullopt;
  return std::string(found);
}

bool is_public_suffix(std::string_view host) {
  auto key = list_key(host);
  if (!key || suffix_list() == nullptr) return false;
  return psl_is_public_suffix(suffix_list(), key->c_str()) != 0;
}

std::optional<std::string> url_site(std::string_view url_text) {
  auto host = url_host(url_text);
  if (!host) return std::nullopt;
  if (auto domain = registrable_domain(*host)) return domain;
  return host;
}

}  // namespace quorvel::url
