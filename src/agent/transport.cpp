/*
 * Reads HTTP lines and bodies from a socket under a deadline, and sends back framed JSON answers.
 * In DeadlineReader, read_line and read_exact drain one shared buffer and call fill only when it
 * is empty, so bytes that arrive behind a header line serve the next line or the body. The
 * deadline starts at 0, so set it before a read that should wait. An AnswerSocket carries one
 * answer: its text is formatted whole, then send_all sends it and closes the descriptor, even
 * after a failed send. Failures travel as IoError, whose kind separates a timeout, bad data and a
 * closed peer.
 */
#include "agent/transport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "base/time.h"
#include "base/utf8.h"

namespace quorvel::agent {
namespace {

IoError timed_out(std::string text) { return IoError{IoError::Kind::timed_out, std::move(text)}; }
IoError invalid(std::string text) { return IoError{IoError::Kind::invalid_data, std::move(text)}; }

// A socket with a timeout set reports its expiry as EAGAIN or EWOULDBLOCK, so these count as
// timeouts and not as general failures.
IoError from_errno(int err) {
  if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) return timed_out(base::errno_text(err));
  return IoError{IoError::Kind::other, base::errno_text(err)};
}

}  // namespace

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  // Clearing the number makes a second reset, or the destructor after one, do nothing; closing it
  // twice could hit a descriptor the process has since reused.
  fd_ = -1;
}

// Both descriptors refer to the same connection, so closing the duplicate leaves the original
// open, and socket options set through one apply to the other.
UniqueFd duplicate_socket(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); }

IoResult<void> DeadlineReader::fill(bool retry_interrupted) {
  // Callers come here only with every byte consumed, so this rewind makes the whole buffer free. A
  // recv with no room left would return 0 and look like the end of the stream.
  if (begin_ == end_) begin_ = end_ = 0;
  for (;;) {
    // Worked out anew on each pass, so signals that interrupt the wait can't stretch the deadline.
    int64_t left_ms = deadline_ - base::monotonic_ms();
    if (left_ms <= 0) {
      // The deadline cuts a wait short; it never refuses bytes that have already arrived. A thread that
      // runs late on a busy machine would otherwise refuse a request that came in time.
      ssize_t n = ::recv(fd_.get(), buf_ + end_, sizeof buf_ - end_, MSG_DONTWAIT);
      if (n > 0) {
        end_ += static_cast<std::size_t>(n);
        return {};
      }
      if (n == 0) return std::unexpected(IoError{IoError::Kind::end_of_stream, "end of stream"});
      if (errno == EINTR && retry_interrupted) continue;
      return std::unexpected(timed_out("Request deadline exceeded"));
    }
    // Splits the time left into seconds and microseconds: 1500 ms gives 1 s and 500000 us.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left_ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((left_ms % 1000) * 1000);
    // A zero SO_RCVTIMEO means no timeout at all, so it must not be passed on.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
      return std::unexpected(from_errno(errno));
    }
    ssize_t n = ::recv(fd_.get(), buf_ + end_, sizeof buf_ - end_, 0);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      return {};
    }
    if (n == 0) return std::unexpected(IoError{IoError::Kind::end_of_stream, "end of stream"});
    if (errno == EINTR && retry_interrupted) continue;
    // The receive timeout is the deadline running out.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(timed_out("Request deadline exceeded"));
    return std::unexpected(from_errno(errno));
  }
}

// Bytes left over from an earlier read count at once, without touching the socket or the deadline.
IoResult<void> DeadlineReader::wait_for_bytes() {
  if (buffered() > 0) return {};
  return fill(false);
}

IoResult<std::string> DeadlineReader::read_line() {
  std::string line;
  // One byte above the limit tells a full line from one that is too long. A line of 8192 bytes
  // with its line feed passes; 8193 bytes are refused, with or without a line feed at the end.
  const std::size_t cap = kMaxLineBytes + 1;
  for (;;) {
    while (begin_ < end_ && line.size() < cap) {
      char c = buf_[begin_++];
      line.push_back(c);
      if (c == '\n') {
        if (line.size() > kMaxLineBytes) return std::unexpected(invalid("HTTP line too long or incomplete"));
        if (!base::is_valid_utf8(line)) return std::unexpected(invalid("invalid HTTP header"));
        return line;
      }
    }
    if (line.size() >= cap) return std::unexpected(invalid("HTTP line too long or incomplete"));
    auto more = fill(true);
    if (!more) {
      // A peer that closes before the line feed leaves an incomplete line, so this is reported as
      // bad data. Timeouts and other errors pass through unchanged.
      if (more.error().kind == IoError::Kind::end_of_stream) {
        return std::unexpected(invalid("HTTP line too long or incomplete"));
      }
      return std::unexpected(more.error());
    }
  }
}

// Returns exactly n bytes or an error; for 0 it returns an empty text without receiving. The space
// for n is reserved up front, so the caller has to limit n first. Unlike read_line, an early close
// stays end_of_stream.
IoResult<std::string> DeadlineReader::read_exact(std::size_t n) {
  std::string out;
  out.reserve(n);
  while (out.size() < n) {
    if (begin_ == end_) {
      if (auto more = fill(true); !more) return std::unexpected(more.error());
    }
    std::size_t take = std::min(n - out.size(), end_ - begin_);
    out.append(buf_ + begin_, take);
    begin_ += take;
  }
  return out;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    // 400 gets its phrase here, as does any status not listed above.
    default: return "Bad Request";
  }
}

std::string format_response(int status, const base::json& value, bool keep_alive) {
  // The replace handler puts U+FFFD in place of invalid UTF-8; the default handler would throw,
  // and the answer would be lost.
  return format_response_text(status, value.dump(-1, ' ', false, base::json::error_handler_t::replace), keep_alive);
}

std::string format_response_text(int status, std::string_view body, bool keep_alive) {
  const std::string_view reason = reason_phrase(status);
  const std::string status_text = std::to_string(status);
  // Counts bytes, not characters, as Content-Length requires: "{}" gives 2.
  const std::string length = std::to_string(body.size());
  constexpr std::string_view kType = "\r\nContent-Type: application/json\r\nContent-Length: ";
  const std::string_view connection = keep_alive ? "\r\nConnection: keep-alive\r\nKeep-Alive: timeout=3\r\n\r\n"
                                                 : "\r\nConnection: close\r\n\r\n";
  std::string out;
  // 9 is the length of "HTTP/1.1 " and 1 the space before the reason, so the text is built in one
  // allocation.
  out.reserve(9 + status_text.size() + 1 + reason.size() + kType.size() + length.size() + connection.size() +
              body.size());
  out.append("HTTP/1.1 ").append(status_text).append(" ").append(reason);
  out.append(kType).append(length).append(connection).append(body);
  return out;
}

IoResult<bool> AnswerSocket::write(int status, const base::json& value, bool keep_alive) {
  return send_all(format_response(status, value, keep_alive), keep_alive);
}

IoResult<bool> AnswerSocket::write_text(int status, std::string_view body, bool keep_alive) {
  return send_all(format_response_text(status, body, keep_alive), keep_alive);
}

IoResult<bool> AnswerSocket::send_all(const std::string& bytes, bool keep_alive) {
  std::size_t sent = 0;
  IoResult<bool> result = keep_alive;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, so each pass goes on from `sent`. MSG_NOSIGNAL turns a
    // closed peer into an EPIPE error instead of a SIGPIPE, which would end the process by
    // default.
    ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) {
      result = std::unexpected(IoError{IoError::Kind::other, "failed to write whole buffer"});
    } else {
      result = std::unexpected(from_errno(errno));
    }
    break;
  }
  // Runs after success and failure alike, so written() means the attempt is over, not that the
  // peer got the answer.
  fd_.reset();
  return result;
}

std::optional<std::string> is_post_or_get(const std::optional<std::string>& rest, std::string_view method) {
  if (!rest) return std::nullopt;
  if (method != "POST" && method != "GET") return std::nullopt;
  return rest;
}

bool is_allowed_host_header(std::string_view value) {
  auto colon = value.rfind(':');
  std::string_view host = colon == std::string_view::npos ? value : value.substr(0, colon);
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

namespace {
std::string_view trim(std::string_view s) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && sp(s.front())) s.remove_prefix(1);
  while (!s.empty() && sp(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

bool connection_wants_close(std::string_view value) {
  while (true) {
    auto comma = value.find(',');
    // On the last item `comma` is npos, and substr then takes all that is left. For "keep-alive,
    // Close" the first item fails on its length, and the second is trimmed to "Close" and matches.
    std::string_view item = trim(value.substr(0, comma));
    if (item.size() == 5) {
      bool same = true;
      for (std::size_t i = 0; i < 5; ++i) {
        char c = item[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "close"[i]) same = false;
      }
      if (same) return true;
    }
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered with OR, so one differing byte keeps `diff` nonzero to the end: 'a'
    // ^ 'b' is 3, and later equal bytes can't clear it. Leaving the loop early would give the
    // position away through the time taken.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace quorvel::agent
