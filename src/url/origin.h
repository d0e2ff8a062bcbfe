// Origins of URLs.
// https://html.spec.whatwg.org/multipage/browsers.html#concept-origin "Origins are the fundamental currency
// of the web's security model." An origin is opaque or a tuple (scheme, host, port, domain);
// https://url.spec.whatwg.org/#concept-url-origin says which a URL has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "url/host.h"
#include "url/url.h"

namespace quorvel::url {

struct Origin {
  // AD-HOC: opaque origins are not told apart from one another (no identity is kept), so an opaque origin
  // is same origin with nothing, not even itself; the callers here only ask whether two URLs share one.
  bool opaque = true;
  std::string scheme;
  Host host;
  std::optional<uint16_t> port;  // null for the scheme's default port, as in the URL record

  // https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin:
  // "https://example.com:8080", or "null" when opaque.
  std::string serialize() const;
};

// https://url.spec.whatwg.org/#concept-url-origin: a tuple for ftp, http, https, ws and wss; for blob: the
// origin of the URL in its path when that is http or https; opaque otherwise (file: included, which the
// standard leaves to the implementation).
Origin origin_of(const Url& url);

// https://html.spec.whatwg.org/multipage/browsers.html#same-origin: equal tuples; never for opaque origins.
bool same_origin(const Origin& a, const Origin& b);

}  // namespace quorvel::url
