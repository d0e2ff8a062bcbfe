// A URL record as the WHATWG URL Standard defines it (https://url.spec.whatwg.org/#concept-url):
// "A URL is a struct that represents a universal identifier."
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::url {

class Url {
 public:
  // https://url.spec.whatwg.org/#concept-basic-url-parser with an optional base URL.
  // The error message is "invalid URL" (causes may say more).
  static base::Result<Url> parse(std::string_view input, const Url* base = nullptr);
  static base::Result<Url> parse(std::string_view input, std::string_view base);
  static bool can_parse(std::string_view input, const Url* base = nullptr);

  // The URL serializer (https://url.spec.whatwg.org/#concept-url-serializer).
  const std::string& href() const { return href_; }

  // The API getters of https://url.spec.whatwg.org/#api, same texts as the standard's URL class.
  std::string protocol() const;  // "https:"
  std::string username() const;
  std::string password() const;
  std::string host() const;      // "example.com:8080"
  std::string hostname() const;  // "example.com", "[::1]"
  std::string port() const;      // "" or "8080"
  std::string pathname() const;
  std::string search() const;    // "" or "?a=b"
  std::string hash() const;      // "" or "#x"
  std::string origin() const;    // "https://example.com" or "null"

  // Record fields (https://url.spec.whatwg.org/#url-representation).
  std::string_view scheme() const;             // "https", without ':'
  bool has_host() const;                       // host is not null
  std::string_view host_serialized() const;    // the serialized host, "" when null
  std::optional<uint16_t> port_number() const; // null when default or absent
  bool is_special() const;                     // http, https, ws, wss, ftp, file
  bool has_opaque_path() const;
  std::optional<std::string_view> query() const;     // without '?'
  std::optional<std::string_view> fragment() const;  // without '#'

 private:
  friend class UrlParser;
  // The serialization and the offsets of its components, so getters are substring views.
  std::string href_;
  uint32_t scheme_end_ = 0;    // index of ':'
  uint32_t username_end_ = 0;
  uint32_t host_start_ = 0;
  uint32_t host_end_ = 0;
  uint32_t port_end_ = 0;       // == host_end_ when no port
  uint32_t path_end_ = 0;       // start of '?' or '#' or end
  uint32_t query_end_ = 0;      // start of '#' or end
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  bool has_credentials_ = false;
  std::optional<uint16_t> port_;
};

}  // namespace quorvel::url
