// A control service on a loopback port of its own, with its records in a temporary folder, and a raw
// socket client that speaks to it byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agent/host.h"
#include "agent/service.h"
#include "base/json.h"
#include "test_support/temp_dir.h"

namespace quorvel::agent::test {

class FakeHost : public AgentHost {
 public:
  std::optional<std::filesystem::path> profile;
  std::optional<std::filesystem::path> connections;
  bool access = true;
  bool stopped = false;
  int started = 0;

  std::optional<std::filesystem::path> main_profile_dir() override { return profile; }
  std::optional<std::filesystem::path> connections_dir() override { return connections; }
  std::string program_version() override { return "9.8.7"; }
  bool assistant_access_enabled(uint64_t) override { return access; }
  bool control_stopped(uint64_t) override { return stopped; }
  void control_started(uint64_t) override { ++started; }
  // The calling thread stands in for the main thread; instances 0 to 9 exist.
  InstanceRun run_in_instance(uint64_t instance, std::move_only_function<void()> body) override {
    if (instance > 9) return InstanceRun::unavailable;
    body();
    return InstanceRun::ran;
  }
  StatusFacts status_facts() override { return facts; }
  base::json agent_status_json() override { return base::json::object(); }
  StatusFacts facts;
  bool post_to_main(uint64_t, base::Job job) override {
    job();
    return true;
  }
};

// The service over a fresh folder; its listener is closed again at the end of the test.
struct ServiceFixture {
  quorvel::test::TempDir dir;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<ControlService> service;

  explicit ServiceFixture(uint16_t port = 0) {
    host->profile = dir.path() / "profile";
    host->connections = dir.path() / "connections";
    service = std::make_shared<ControlService>(host, port);
  }
  ~ServiceFixture() {
    if (service) service->shut_down_listener();
  }
  std::string token() const { return service->main_connection()->token; }
  uint16_t port() const { return service->main_connection()->port; }
};

// A blocking client socket on 127.0.0.1. A signal (a fuzzer's timer) may interrupt any of its calls: the
// call is taken up again rather than read as the service's refusal.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // An interrupted connect goes on in the kernel: its end is waited for, not asked for again.
    if (!connected_ && errno == EINTR) {
      pollfd p{fd_, POLLOUT, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      int error = 0;
      socklen_t length = sizeof error;
      connected_ = ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Everything until the peer closes.
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // One answer: the head up to the blank line and Content-Length bytes of body; empty when the peer closed
  // first.
  std::string read_response() {
    for (;;) {
      auto end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        auto cl = pending_.find("Content-Length: ");
        std::size_t length = std::stoul(pending_.substr(cl + 16));
        std::size_t total = end + 4 + length;
        while (pending_.size() < total) {
          if (!fill()) return {};
        }
        std::string out = pending_.substr(0, total);
        pending_.erase(0, total);
        return out;
      }
      if (!fill()) return {};
    }
  }

 private:
  bool fill() {
    char buf[4096];
    ssize_t n;
    do {
      n = ::recv(fd_, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    pending_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  bool connected_ = false;
  std::string pending_;
};

inline std::string request(const std::string& op, const std::string& token, const std::string& body = "{}",
                           const std::string& extra = {}) {
  return "POST /v1/" + op + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

inline std::string body_of(const std::string& response) {
  auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

inline int status_of(const std::string& response) {
  if (response.size() < 12) return 0;
  return std::stoi(response.substr(9, 3));
}

}  // namespace quorvel::agent::test
