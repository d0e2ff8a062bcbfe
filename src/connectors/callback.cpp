#include "connectors/callback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/utf8.h"
#include "connectors/bounds.h"

namespace quorvel::connectors {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

base::Error socket_error(std::string_view what, int err) { return base::Error(std::string(what), {base::errno_text(err)}); }

base::Status write_all(int fd, std::string_view bytes, const Cancel& cancel) {
  while (!bytes.empty()) {
    if (wait_fd(fd, cancel, Clock::time_point::max(), true) == WaitResult::kCancelled) return base::fail("Interrupted");
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return base::fail(socket_error("Cannot answer the OAuth callback", errno));
    if (n == 0) return base::fail("Cannot answer the OAuth callback: the connection accepted no bytes");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string callback_answer(bool accepted) {
  std::string_view status = accepted ? "200 OK" : "400 Bad Request";
  std::string_view body = accepted ? kAcceptedBody : kRejectedBody;
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/plain\r\nCache-Control: no-store\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, body.size(), body);
}

base::Result<std::string> check_callback_request(std::string_view request) {
  if (!base::is_valid_utf8(request)) return base::fail(base::Error("Invalid OAuth callback", {"the request is not valid UTF-8"}));
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with("GET ")) return base::fail("Invalid OAuth callback method");
  std::string_view target = line.substr(4);
  target = target.substr(0, target.find(' '));
  if (target.size() < 10 || !target.starts_with("/callback?")) return base::fail("Invalid callback path");
  return std::string(target);
}

base::Result<CallbackListener> CallbackListener::bind() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::fail(socket_error("Cannot open the OAuth callback listener", errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t len = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
    int err = errno;
    ::close(fd);
    return base::fail(socket_error("Cannot open the OAuth callback listener", err));
  }
  return CallbackListener(fd, ntohs(address.sin_port));
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept : fd_(other.fd_), port_(other.port_) { other.fd_ = -1; }

CallbackListener::~CallbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::string CallbackListener::redirect_uri() const { return fmt::format("http://127.0.0.1:{}/callback", port_); }

base::Status CallbackListener::serve_one(const std::function<base::Status(const std::string& target)>& decide,
                                        const Cancel& cancel) {
  auto wait = wait_fd(fd_, cancel, Clock::now() + scaled(kAuthorizationWait));
  if (wait == WaitResult::kCancelled) return base::fail("Interrupted");
  if (wait == WaitResult::kTimedOut) return base::fail("Authorization timed out");
  int accepted = -1;
  while ((accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) < 0 && errno == EINTR) {
  }
  if (accepted < 0) return base::fail(socket_error("Cannot accept the OAuth callback", errno));
  Fd connection{accepted};
  // One connection only: the listener closes now.
  ::close(fd_);
  fd_ = -1;

  auto deadline = Clock::now() + scaled(kCallbackReadBound);
  std::string buffer;
  for (;;) {
    auto ready = wait_fd(connection.fd, cancel, deadline);
    if (ready == WaitResult::kCancelled) return base::fail("Interrupted");
    if (ready == WaitResult::kTimedOut) return base::fail("OAuth callback timed out");
    char chunk[kCallbackReadChunk];
    ssize_t n = ::recv(connection.fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return base::fail(socket_error("Cannot read the OAuth callback", errno));
    if (n == 0) return base::fail("Incomplete OAuth callback");
    buffer.append(chunk, static_cast<std::size_t>(n));
    if (buffer.size() > kMaxCallbackBytes) return base::fail("OAuth callback headers exceed limit");
    if (buffer.size() >= 4 && buffer.find("\r\n\r\n") != std::string::npos) break;
  }
  auto target = check_callback_request(buffer);
  if (!target) return std::unexpected(target.error());
  base::Status verdict = decide(*target);
  if (auto written = write_all(connection.fd, callback_answer(verdict.has_value()), cancel); !written) return written;
  if (!verdict) return base::fail(verdict.error().wrapped("OAuth callback rejected"));
  return {};
}

}  // namespace quorvel::connectors
