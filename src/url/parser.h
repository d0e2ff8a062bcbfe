// The basic URL parser (https://url.spec.whatwg.org/#concept-basic-url-parser): "The basic URL parser takes a
// scalar value string input, with an optional null or base URL base (default null), an optional encoding
// encoding (default UTF-8), an optional URL url, and an optional state override state override".
//
// This parser serves the URL constructor: UTF-8 only, no URL to modify and no state override (the URL
// setters are not offered). It follows the standard's states but reads a component at a time and writes the
// serialization directly, so a URL is parsed in one pass with one allocation. Validation errors are not
// reported; only failure is.
#pragma once

#include <optional>
#include <string_view>

#include "url/url.h"

namespace quorvel::url {

class UrlParser {
 public:
  static std::optional<Url> parse(std::string_view input, const Url* base);
  // The same into `url`, a new record or one parsed before whose buffer is reused; `url` is unspecified when
  // this returns false.
  static bool parse_into(std::string_view input, const Url* base, Url& url);

 private:
  enum class Scheme : uint8_t { kOther, kHttp, kHttps, kWs, kWss, kFtp, kFile };

  UrlParser(std::string_view input, const Url* base, Url& url)
      : in_(input), n_(input.size()), base_(base), url_(url) {}

  bool run();
  void set_scheme(std::string_view lower_scheme);
  bool after_scheme(size_t p);
  bool no_scheme();
  bool relative(size_t p);
  bool relative_slash(size_t p);
  bool ignore_slashes(size_t p);
  bool authority(size_t p);
  // `first_colon`: the first ':' in [p, end), or npos; `first_not_lower`: the first byte a lower-case ASCII
  // domain cannot hold, or npos.
  bool host(size_t p, size_t end, size_t first_colon, size_t first_not_lower);
  bool file(size_t p);
  bool file_slash(size_t p);
  bool file_host(size_t p);
  bool path_start(size_t p);
  bool path(size_t p);
  bool opaque_path(size_t p);
  bool query(size_t p);
  bool fragment(size_t p);
  bool finish();

  void copy_authority(const Url& from);
  void copy_query(const Url& from);
  void set_empty_host();
  void set_null_host_offsets();
  void shorten_path();
  bool starts_with_windows_drive_letter(size_t p) const;
  char at(size_t p) const { return p < n_ ? in_[p] : '\0'; }
  bool is_end(size_t p) const { return p >= n_; }

  std::string_view in_;
  size_t n_;
  const Url* base_;
  Url& url_;
  Scheme scheme_ = Scheme::kOther;
  bool special_ = false;
};

}  // namespace quorvel::url
