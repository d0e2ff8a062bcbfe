// A URL record as the WHATWG URL Standard defines it (https://url.spec.whatwg.org/#concept-url):
// "A URL is a struct that represents a universal identifier."
//
// The record is held as its serialization with the offsets of each component, so the getters are slices of
// one string and a parsed URL costs one allocation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "url/host.h"

namespace quorvel::url {

class Url {
 public:
  // https://url.spec.whatwg.org/#concept-basic-url-parser with an optional base URL, always UTF-8 and without
  // a state override. Input that is not valid UTF-8 is read with U+FFFD in place of each bad sequence.
  // The error message is "invalid URL".
  static base::Result<Url> parse(std::string_view input, const Url* base = nullptr);
  // As the URL class's constructor: the base is parsed first; a base that does not parse fails.
  static base::Result<Url> parse(std::string_view input, std::string_view base);
  static bool can_parse(std::string_view input, const Url* base = nullptr);

  // The URL serializer (https://url.spec.whatwg.org/#concept-url-serializer).
  const std::string& href() const { return href_; }
  // Zeroes the URL's text in place (up to its capacity) and leaves the empty URL, for addresses that must
  // not linger in freed memory.
  void wipe();
  // The serialization without the fragment (the serializer's "exclude fragment").
  std::string_view href_without_fragment() const { return std::string_view(href_).substr(0, query_end_); }

  // The API getters of https://url.spec.whatwg.org/#api, the same texts as the standard's URL class.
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
  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }  // no ':'
  std::string_view username_view() const { return slice(username_start_, username_end_); }
  std::string_view password_view() const { return slice(password_start_, password_end_); }
  bool has_credentials() const { return username_end_ > username_start_ || password_end_ > password_start_; }
  bool has_host() const { return has_host_; }                                   // host is not null
  std::string_view host_serialized() const { return slice(host_start_, host_end_); }  // "" when null
  HostKind host_kind() const { return host_kind_; }                            // kEmpty when null
  std::optional<uint16_t> port_number() const { return port_; }               // null when default or absent
  // The scheme's default port when the URL has none: 80 for "http" (https://url.spec.whatwg.org/#default-port).
  std::optional<uint16_t> port_or_default() const;
  bool is_special() const { return special_; }  // http, https, ws, wss, ftp, file
  bool has_opaque_path() const { return opaque_path_; }
  std::string_view path_view() const { return slice(path_start_, path_end_); }  // the URL path serialized
  std::optional<std::string_view> query() const;     // without '?'
  std::optional<std::string_view> fragment() const;  // without '#'

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class UrlParser;
  Url() = default;
  std::string_view slice(uint32_t from, uint32_t to) const {
    return std::string_view(href_).substr(from, to - from);
  }

  // href_ = scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path ["?" query]
  //         ["#" fragment]
  std::string href_;
  uint32_t scheme_end_ = 0;      // the ':'
  uint32_t username_start_ = 0;  // username and password: empty ranges when absent
  uint32_t username_end_ = 0;
  uint32_t password_start_ = 0;
  uint32_t password_end_ = 0;
  uint32_t host_start_ = 0;      // empty range when the host is null or empty
  uint32_t host_end_ = 0;
  uint32_t authority_end_ = 0;   // after the port; scheme_end_ + 1 when the host is null
  uint32_t path_start_ = 0;      // after any "/." that keeps a path like "//x" from reading as a host
  uint32_t path_end_ = 0;        // the '?', or the '#', or the end
  uint32_t query_end_ = 0;       // the '#' or the end
  std::optional<uint16_t> port_;
  HostKind host_kind_ = HostKind::kEmpty;
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// https://url.spec.whatwg.org/#special-scheme: "ftp", "file", "http", "https", "ws", "wss".
bool is_special_scheme(std::string_view scheme);
// https://url.spec.whatwg.org/#default-port: 21, 80, 443, 80, 443; none for "file" and other schemes.
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace quorvel::url
