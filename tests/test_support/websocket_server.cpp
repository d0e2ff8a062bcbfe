#include "test_support/websocket_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace quorvel::test {
namespace {

// A handshake longer than this, or a message longer than this, ends its connection.
constexpr std::size_t kMaxHandshake = 16 * 1024;
constexpr std::uint64_t kMaxMessage = 16 * 1024 * 1024;

bool read_exact(int fd, void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

std::string accept_key(const std::string& key) {
  const std::string joined = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  unsigned char encoded[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
  return reinterpret_cast<char*>(encoded);
}

// The value of header `name` (its case as browsers send it is not assumed).
std::string header_value(const std::string& head, const std::string& name) {
  std::size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string::npos) {
    at += 2;
    std::size_t colon = head.find(':', at);
    std::size_t end = head.find("\r\n", at);
    if (colon == std::string::npos || end == std::string::npos || colon > end) continue;
    std::string key = head.substr(at, colon - at);
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) same = std::tolower(key[i]) == std::tolower(name[i]);
    if (!same) continue;
    std::string value = head.substr(colon + 1, end - colon - 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
  }
  return "";
}

std::string frame(unsigned char opcode, const std::string& payload) {
  std::string out(1, static_cast<char>(0x80 | opcode));
  out += static_cast<char>(payload.size());  // control frames only: under 126 bytes
  return out + payload;
}

}  // namespace

WebSocketServer::WebSocketServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("websocket server: cannot listen on 127.0.0.1");
  port_ = ntohs(addr.sin_port);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  acceptor_ = std::thread([this] { accept_loop(); });
}

WebSocketServer::~WebSocketServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  acceptor_.join();
  for (auto& t : workers_) t.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string WebSocketServer::url(const std::string& path) const {
  return "ws://127.0.0.1:" + std::to_string(port_) + path;
}

void WebSocketServer::set_phase(int phase) {
  std::lock_guard lock(mutex_);
  phase_ = phase;
}

std::vector<WebSocketServer::Message> WebSocketServer::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<WebSocketServer::Message> WebSocketServer::handshakes() const {
  std::lock_guard lock(mutex_);
  return handshakes_;
}

std::size_t WebSocketServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool WebSocketServer::wait_for_messages(std::size_t count, std::chrono::milliseconds patience) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] { return messages_.size() >= count; });
}

void WebSocketServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void WebSocketServer::serve(int fd) {
  std::string head;
  char c;
  while (head.size() < kMaxHandshake && head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
    head += c;
  if (const std::size_t at = head.find(' '); at != std::string::npos) {
    std::lock_guard lock(mutex_);
    handshakes_.push_back({head.substr(at + 1, head.find(' ', at + 1) - at - 1), phase_});
    changed_.notify_all();
  }
  const std::string key = header_value(head, "Sec-WebSocket-Key");
  bool open = !key.empty() && write_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                            "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept_key(key) + "\r\n\r\n");
  if (open) {
    std::lock_guard lock(mutex_);
    ++connections_;
  }
  std::string message;
  while (open) {
    unsigned char top[2];
    if (!read_exact(fd, top, 2)) break;
    const unsigned char opcode = top[0] & 0x0f;
    std::uint64_t length = top[1] & 0x7f;
    if (length == 126 || length == 127) {
      unsigned char ext[8];
      const std::size_t n = length == 126 ? 2 : 8;
      if (!read_exact(fd, ext, n)) break;
      length = 0;
      for (std::size_t i = 0; i < n; ++i) length = (length << 8) | ext[i];
    }
    unsigned char mask[4] = {0, 0, 0, 0};
    if ((top[1] & 0x80) && !read_exact(fd, mask, 4)) break;
    if (length > kMaxMessage || message.size() + length > kMaxMessage) break;
    std::string payload(length, '\0');
    if (length && !read_exact(fd, payload.data(), length)) break;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    if (opcode == 0x8) {
      write_all(fd, frame(0x8, payload.substr(0, 2)));
      break;
    }
    if (opcode == 0x9) {
      write_all(fd, frame(0xA, payload.substr(0, 125)));
      continue;
    }
    if (opcode == 0xA) continue;
    message += payload;
    if (!(top[0] & 0x80)) continue;  // more of this message follows
    std::lock_guard lock(mutex_);
    messages_.push_back({std::move(message), phase_});
    message.clear();
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  open_fds_.erase(fd);
  ::close(fd);
}

}  // namespace quorvel::test
