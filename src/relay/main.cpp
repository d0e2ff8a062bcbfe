// quorvel-relay --listen ADDR:PORT --data FOLDER [--tls-cert FILE --tls-key FILE]
//
// Serves POST /api/continuity. Plain HTTP is offered only on a loopback address (behind a TLS front or for
// tests); any other address needs the certificate and key. Prints "listening on ADDR:PORT" once ready.
#include <arpa/inet.h>
#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "relay/relay_front.h"
#include "relay/relay_service.h"

namespace {

using quorvel::relay::RelayService;

// Without --listen the host stays on loopback, which passes the plain HTTP check, and the port
// stays 0.
struct Options {
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::string data;
  std::string tls_cert, tls_key;
};

// Returns 2 for a bad command line, so callers can tell it from the 1 that main returns when
// startup fails.
int usage(const char* why) {
  std::fprintf(stderr, "quorvel-relay: %s\nusage: quorvel-relay --listen ADDR:PORT --data FOLDER [--tls-cert FILE --tls-key FILE]\n", why);
  return 2;
}

bool is_loopback(const std::string& host) {
  in_addr a{};
  in6_addr b{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  if (inet_pton(AF_INET6, host.c_str(), &b) == 1) return IN6_IS_ADDR_LOOPBACK(&b);
  return false;
}

}  // namespace

// Checks all options before touching the disk, then opens the store, loads the certificate and
// listens. The umask comes first so that files created later get no group or other permissions.
int main(int argc, char** argv) {
  ::umask(077);
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Every option takes a value, so this check runs before the name is looked at; a lone unknown
    // option is reported as lacking its value.
    if (i + 1 >= argc) return usage("an option lacks its value");
    std::string v = argv[++i];
    if (a == "--listen") {
      // Splits at the last colon because IPv6 addresses contain colons: "[::1]:8080" gives "[::1]"
      // and 8080, and the brackets are then stripped for inet_pton.
      auto colon = v.rfind(':');
      if (colon == std::string::npos) return usage("--listen takes ADDR:PORT");
      o.host = v.substr(0, colon);
      if (o.host.size() > 2 && o.host.front() == '[' && o.host.back() == ']') o.host = o.host.substr(1, o.host.size() - 2);
      try {
        unsigned long p = std::stoul(v.substr(colon + 1));
        if (p > 65535) return usage("the port is out of range");
        o.port = static_cast<uint16_t>(p);
      } catch (...) {
        return usage("the port is not a number");
      }
    } else if (a == "--data") {
      o.data = v;
    } else if (a == "--tls-cert") {
      o.tls_cert = v;
    } else if (a == "--tls-key") {
      o.tls_key = v;
    } else {
      return usage("unknown option");
    }
  }
  if (o.data.empty()) return usage("--data FOLDER is required");
  // Either option alone turns this on, so the next check can reject half a pair.
  bool tls = !o.tls_cert.empty() || !o.tls_key.empty();
  if (tls && (o.tls_cert.empty() || o.tls_key.empty())) return usage("--tls-cert and --tls-key go together");
  if (!tls && !is_loopback(o.host)) return usage("plain HTTP is served only on a loopback address; give --tls-cert and --tls-key");
  if (auto st = quorvel::base::make_private_dir(o.data); !st) {
    std::fprintf(stderr, "quorvel-relay: %s\n", st.error().to_string().c_str());
    return 1;
  }
  auto store = quorvel::relay::RelayStore::open(std::filesystem::path(o.data) / "relay.sqlite3");
  if (!store) {
    std::fprintf(stderr, "quorvel-relay: %s\n", store.error().to_string().c_str());
    return 1;
  }
  ::chmod((std::filesystem::path(o.data) / "relay.sqlite3").c_str(), 0600);
  // Declared before front, which is given a reference to it, so it is destroyed after front.
  RelayService service(std::move(*store));

  GTlsCertificate* cert = nullptr;
  if (tls) {
    GError* error = nullptr;
    cert = g_tls_certificate_new_from_files(o.tls_cert.c_str(), o.tls_key.c_str(), &error);
    if (!cert) {
      std::fprintf(stderr, "quorvel-relay: the certificate could not be loaded: %s\n", error->message);
      return 1;
    }
  }
  auto front = quorvel::relay::RelayFront::listen(service, o.host, o.port, cert);
  if (cert) g_object_unref(cert);
  if (!front) {
    std::fprintf(stderr, "quorvel-relay: %s\n", front.error().to_string().c_str());
    return 1;
  }
  std::printf("listening on %s:%d\n", o.host.c_str(), (*front)->port());
  // Output to a pipe is buffered, and the loop below would keep a waiting parent from seeing the
  // line.
  std::fflush(stdout);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
