#include "test_support/tls_front.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "app/http_client.h"

namespace quorvel::app {
namespace {
TestConnectionOverride* active_override = nullptr;
}
const TestConnectionOverride* test_connection_override() { return active_override; }
}  // namespace quorvel::app

namespace quorvel::test {

namespace {

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies both ways until either side closes.
void pump(SSL* ssl, int client_fd, int backend_fd) {
  char buf[65536];
  while (true) {
    if (SSL_pending(ssl) == 0) {
      pollfd fds[2] = {{client_fd, POLLIN, 0}, {backend_fd, POLLIN, 0}};
      if (::poll(fds, 2, 30000) <= 0) return;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::read(backend_fd, buf, sizeof buf);
        if (n <= 0) return;
        if (SSL_write(ssl, buf, static_cast<int>(n)) <= 0) return;
        continue;
      }
      if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return;
    for (int off = 0; off < n;) {
      ssize_t w = ::write(backend_fd, buf + off, static_cast<std::size_t>(n - off));
      if (w <= 0) return;
      off += static_cast<int>(w);
    }
  }
}

}  // namespace

TlsFront::TlsFront(std::vector<std::string> hosts, uint16_t backend_port) : backend_port_(backend_port) {
  // OpenSSL writes with plain write(): a client that stops reading part way (as a size limit makes it)
  // must not end the test process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  auto key = dir_.path() / "key.pem";
  auto cert = dir_.path() / "cert.pem";
  std::string san;
  for (const auto& h : hosts) san += (san.empty() ? "subjectAltName=DNS:" : ",DNS:") + h;
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" +
                    hosts.at(0) + " -addext '" + san + "' -keyout '" + key.string() + "' -out '" + cert.string() +
                    "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_file(ctx, cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("the test certificate could not be loaded");
  ssl_ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("the TLS front could not listen");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);

  static app::TestConnectionOverride o;
  o.ca_file = cert.string();
  o.connect_to.clear();
  for (const auto& h : hosts) o.connect_to.push_back(h + ":443:127.0.0.1:" + std::to_string(port_));
  app::active_override = &o;
  acceptor_ = std::thread([this] { serve(); });
}

TlsFront::~TlsFront() {
  app::active_override = nullptr;
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

void TlsFront::serve() {
  while (!stop_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    workers_.emplace_back([this, fd] {
      SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        int backend = connect_loopback(backend_port_);
        if (backend >= 0) {
          pump(ssl, fd, backend);
          ::close(backend);
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
    });
  }
}

}  // namespace quorvel::test
