#include "url/url.h"

#include <string.h>

#include <string>

namespace quorvel::url {

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme());
}

std::string Url::protocol() const { return href_.substr(0, scheme_end_ + 1); }

std::string Url::username() const { return std::string(username_view()); }

std::string Url::password() const { return std::string(password_view()); }

std::string Url::host() const { return has_host_ ? href_.substr(host_start_, authority_end_ - host_start_) : ""; }

std::string Url::hostname() const { return std::string(host_serialized()); }

std::string Url::port() const { return port_ ? std::to_string(*port_) : ""; }

std::string Url::pathname() const { return std::string(path_view()); }

std::string Url::search() const {
  // "?" alone reads as no search.
  return query_end_ - path_end_ > 1 ? href_.substr(path_end_, query_end_ - path_end_) : "";
}

std::string Url::hash() const {
  return has_fragment_ && href_.size() - query_end_ > 1 ? href_.substr(query_end_) : "";
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  return slice(path_end_ + 1, query_end_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(href_).substr(query_end_ + 1);
}

void Url::wipe() {
  href_.resize_and_overwrite(href_.capacity(), [](char* p, std::size_t n) {
    explicit_bzero(p, n);
    return std::size_t{0};
  });
  *this = Url();
}

}  // namespace quorvel::url
