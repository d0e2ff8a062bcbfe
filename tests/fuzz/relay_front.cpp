// Bytes from an unknown client straight into the relay's HTTP front: request lines, headers, framing and
// bodies as libsoup and the front read them, on a loopback connection the input is written to and then
// half-closed. Whatever arrives, the front answers or closes, and the relay keeps serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

#include "relay/relay_front.h"
#include "relay/relay_service.h"

namespace {

using Clock = std::chrono::steady_clock;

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

// Waits for `events` on `fd` until `deadline`; libFuzzer's timer interrupts waits, which are taken up again
// with the time that is left.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint16_t port = relay().port;
  // The front answers or closes within its own deadlines; 15 s is far past them.
  const auto deadline = Clock::now() + std::chrono::seconds(15);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) std::abort();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    int error = 0;
    socklen_t length = sizeof error;
    if ((errno != EINPROGRESS && errno != EINTR) || !wait_for(fd, POLLOUT, deadline) ||
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      std::abort();
  }
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN) && wait_for(fd, POLLOUT, deadline)) continue;
    break;  // the front closed: a refusal (or it stopped reading, which the read below tells)
  }
  shutdown(fd, SHUT_WR);
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
    if (n > 0) continue;
    if ((errno == EAGAIN || errno == EINTR) && wait_for(fd, POLLIN, deadline)) continue;
    std::fprintf(stderr, "the relay's front neither answered nor closed the connection within 15 s\n");
    std::abort();
  }
  close(fd);
  return 0;
}
