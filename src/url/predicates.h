// URL predicates shared across the program. Each takes the address as text and parses it as an absolute URL
// (no base); text that does not parse gives false or nothing. Pure functions, callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::url {

// True when `text` parses as a URL whose scheme is http or https (any case as written) and that has a host.
bool is_http_url(std::string_view text);

// True when `text` parses as a URL whose host is "localhost" (any ASCII case), an IPv4 address whose first
// number is 127, or the IPv6 address ::1; false otherwise, also for no host or no parse.
bool is_loopback_url(std::string_view text);

// The host of the URL with every trailing '.' removed, in lower case ("Example.COM." -> "example.com");
// nothing when the text does not parse or has no host (an empty host, as in "file:///x", counts as none).
std::optional<std::string> normalized_host(std::string_view text);

// As normalized_host, for http and https URLs only; nothing for every other scheme.
std::optional<std::string> url_host(std::string_view text);

// True when the URL's host is a private or local address, and also when the text does not parse or the URL
// has no host. Private: IPv4 in 0/8, 10/8, 127/8, 169.254/16, 172.16/12, 192.168/16, 100.64/10 or
// 255.255.255.255; IPv6 ::, ::1, fc00::/7, fe80::/10, or ::ffff: with a private IPv4 address; a name
// (lower case, trailing dots removed) that is empty, has no dot, or ends in ".localhost", ".local",
// ".internal", ".lan", ".home.arpa", ".intranet" or ".corp".
bool is_private_url(std::string_view text);

// True when both texts parse and their origins are equal: same scheme, host and port, the scheme's default
// port filled in ("https://a.com" and "https://a.com:443" are), no public-suffix list consulted (a host and
// its subdomain are not, nor http and https of one host). Opaque origins (data:, about:, file:) never are.
bool same_site(std::string_view a, std::string_view b);

// The web address a document is judged and shown under. An http or https address is its own. A document a
// web page made for itself has no address of its own: a "blob:" address whose inner origin is http or https,
// and "about:blank" or "about:srcdoc" (with any query or fragment) when `origin`, the document's origin as
// the engine serialises it, is http or https, are the page of that origin ("https://example.com/"). Any
// other text is returned unchanged.
std::string judged_document_url(std::string_view document_url, std::string_view origin = {});

// True for "about:blank" and "about:srcdoc", with any query or fragment: documents that take the origin of
// the page that made them.
bool is_inheriting_about_url(std::string_view text);

}  // namespace quorvel::url
