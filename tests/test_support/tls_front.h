// HTTPS for tests: a throw-away certificate authority and a TLS front on 127.0.0.1 that hands each
// decrypted connection to a plain loopback server (test::HttpServer). While a TlsFront lives, the
// product's HTTP clients trust its certificate and reach the named hosts' port 443 through it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support/temp_dir.h"

namespace quorvel::test {

class TlsFront {
 public:
  // A certificate for `hosts`, forwarding to 127.0.0.1:`backend_port`.
  TlsFront(std::vector<std::string> hosts, uint16_t backend_port);
  ~TlsFront();
  TlsFront(const TlsFront&) = delete;
  TlsFront& operator=(const TlsFront&) = delete;
  uint16_t port() const { return port_; }

 private:
  void serve();
  TempDir dir_;
  uint16_t backend_port_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  void* ssl_ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace quorvel::test
