#include "url/origin.h"

namespace quorvel::url {

Origin origin_of(const Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme == "blob") {
    auto inner = Url::parse(url.path_view());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return origin_of(*inner);
    return Origin{};
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp") {
    Origin o;
    o.opaque = false;
    o.scheme = std::string(scheme);
    o.host = Host{url.host_kind(), std::string(url.host_serialized())};
    o.port = url.port_number();
    return o;
  }
  return Origin{};
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme;
  out += "://";
  out += host.serialized;
  if (port) {
    out.push_back(':');
    out += std::to_string(*port);
  }
  return out;
}

bool same_origin(const Origin& a, const Origin& b) {
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host.serialized == b.host.serialized && a.port == b.port;
}

std::string Url::origin() const { return origin_of(*this).serialize(); }

}  // namespace quorvel::url
