// Bytes from an unknown client straight into the relay's HTTP front: request lines, headers, framing and
// bodies as libsoup and the front read them, on a loopback connection the input is written to and then
// half-closed. Whatever arrives, the front answers or closes, and the relay keeps serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "relay/relay_front.h"
#include "relay/relay_service.h"

namespace {

struct Relay {
  std::unique_ptr<quorvel::relay::RelayService> service;
  std::unique_ptr<quorvel::relay::RelayFront> front;
  uint16_t port = 0;
};

Relay& relay() {
  static Relay* r = [] {
    auto* out = new Relay();
    char dir[] = "/tmp/quorvel-fuzz-relay-front-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    auto store = quorvel::relay::RelayStore::open(std::filesystem::path(dir) / "relay.sqlite3");
    if (!store) std::abort();
    out->service = std::make_unique<quorvel::relay::RelayService>(std::move(*store));
    auto front = quorvel::relay::RelayFront::listen(*out->service, "127.0.0.1", 0, nullptr);
    if (!front) std::abort();
    out->front = std::move(*front);
    out->port = out->front->port();
    std::thread([] {
      GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(loop);
    }).detach();
    return out;
  }();
  return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t port = relay().port;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  timeval tv{15, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::abort();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) break;  // the front closed: a refusal
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  shutdown(fd, SHUT_WR);
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
    if (n < 0) {
      std::fprintf(stderr, "the relay's front neither answered nor closed the connection\n");
      std::abort();
    }
  }
  close(fd);
  return 0;
}
