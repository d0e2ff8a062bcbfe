// The control service's HTTP/1.1 subset on one loopback connection: byte- and time-limited reads, the
// refusals made before any operation runs, and the framing of every answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quorvel::agent {

inline constexpr std::size_t kReadBufferBytes = 8192;
inline constexpr std::size_t kMaxLineBytes = 8192;
inline constexpr std::size_t kMaxHeaderBlockBytes = 16384;
inline constexpr std::size_t kMaxHeaders = 100;
inline constexpr std::size_t kMaxBodyBytes = 1048576;
inline constexpr int64_t kFirstRequestWaitMs = 2000;
inline constexpr int64_t kLaterRequestWaitMs = 4000;
inline constexpr int64_t kHeaderDeadlineMs = 3000;
inline constexpr int64_t kBodyDeadlineMs = 10000;
inline constexpr int kSendTimeoutSeconds = 10;
inline constexpr int kMaxRequestsPerConnection = 128;
inline constexpr uint64_t kMaxKeepAliveConnections = 8;

struct IoError {
  enum class Kind { timed_out, invalid_data, end_of_stream, other };
  Kind kind = Kind::other;
  std::string text;
};
template <typename T>
using IoResult = std::expected<T, IoError>;

// An owned descriptor, closed at scope end.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A close-on-exec duplicate numbered 3 or higher; an invalid descriptor when the system refuses.
UniqueFd duplicate_socket(int fd);

// Reads through one buffer of kReadBufferBytes with a deadline on the monotonic clock applied to every
// receive.
class DeadlineReader {
 public:
  explicit DeadlineReader(UniqueFd fd) : fd_(std::move(fd)) {}
  void set_deadline_ms(int64_t monotonic_deadline) { deadline_ = monotonic_deadline; }
  std::size_t buffered() const { return end_ - begin_; }
  // Waits until at least one byte is buffered; a signal ends the wait like any other error.
  IoResult<void> wait_for_bytes();
  // One line up to and including its line feed (at most kMaxLineBytes + 1 bytes are taken).
  IoResult<std::string> read_line();
  IoResult<std::string> read_exact(std::size_t n);

 private:
  IoResult<void> fill(bool retry_interrupted);
  UniqueFd fd_;
  int64_t deadline_ = 0;
  char buf_[kReadBufferBytes];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The socket duplicate one answer is written to; closed once the answer is written.
class AnswerSocket {
 public:
  explicit AnswerSocket(UniqueFd fd) : fd_(std::move(fd)) {}
  // Writes one whole answer (compact JSON, members sorted) and closes the duplicate. Gives `keep_alive`
  // back, or the send's error.
  IoResult<bool> write(int status, const base::json& value, bool keep_alive);
  // The same with the body's JSON text already written.
  IoResult<bool> write_text(int status, std::string_view body, bool keep_alive);
  bool written() const { return !fd_; }

 private:
  IoResult<bool> send_all(const std::string& bytes, bool keep_alive);
  UniqueFd fd_;
};

// The reason phrase of an answer status.
std::string_view reason_phrase(int status);
// The answer's bytes exactly as sent.
std::string format_response(int status, const base::json& value, bool keep_alive);
std::string format_response_text(int status, std::string_view body, bool keep_alive);
// The operation named by a target remainder after "/v1/" (none when the target lacked it) for exactly
// "POST" or "GET".
std::optional<std::string> is_post_or_get(const std::optional<std::string>& rest, std::string_view method);
// The Host header names this computer's loopback: "127.0.0.1", "localhost" or "[::1]", with any port.
bool is_allowed_host_header(std::string_view value);
// The Connection header lists "close" (any case) among its comma-separated items.
bool connection_wants_close(std::string_view value);
// Compares equal-length texts through every byte, so the time taken tells nothing about where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace quorvel::agent
