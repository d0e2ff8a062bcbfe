// The reader thread of a coding-session connection: the WebSocket handshake over the proxy's pipes, the
// frames or JSON lines that arrive, the initialize answer, the set of the app server's requests still
// waiting for the user, and the events handed to the main thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/channel.h"
#include "base/json.h"
#include "shell/core/event_proxy.h"
#include "shell/session/codex_writer.h"

namespace quorvel::shell {

inline constexpr std::size_t kCodexReadChunkBytes = 8192;
inline constexpr std::size_t kMaxCodexHeadLineBytes = 8192;
inline constexpr std::size_t kMaxCodexHeadLines = 63;
inline constexpr std::string_view kCodexInitFailed = "Codex could not initialize the session connection.";
inline constexpr std::string_view kCodexNoSharedServer =
    "No shared Codex app server is available. Start a shared server, or choose Saved history to view saved "
    "sessions.";
inline constexpr std::string_view kCodexHandshakeFailed =
    "No shared Codex server connected. Check its socket path, or choose Saved history.";

// The ids of the app server's requests still waiting for the user, each as the compact JSON text of the id
// (a string id keeps its quotes, so "7" and 7 differ).
struct CodexPendingRequests {
  std::mutex lock;
  std::unordered_set<std::string> ids;
};

// "GET / HTTP/1.1 ..." with the key.
std::string codex_handshake_request(std::string_view key);
// base64(SHA-1(key + RFC 6455's GUID)).
std::string codex_accept_value(std::string_view key);

// Buffered reads from the CLI's output; what follows the handshake head stays buffered for the frames.
class CodexInput {
 public:
  explicit CodexInput(int fd) : fd_(fd) {}
  // Up to and including the next line feed, at most `limit` bytes; empty at the end or on an error.
  std::string read_line(std::size_t limit);
  // Exactly `n` bytes, or nothing at the end or on an error.
  std::optional<std::string> read_exact(std::size_t n);

 private:
  bool fill();
  int fd_;
  std::string buffer_;
  std::size_t at_ = 0;
};

// Reads the handshake head; true when it accepts `key`.
bool codex_read_handshake(CodexInput& in, std::string_view key);

// What the reader does with what it reads; a test drives it over its own pipe.
struct CodexReaderState {
  std::string mode;
  bool shared = false;
  int in_fd = -1;   // the CLI's output, closed at the end
  int out_fd = -1;  // the CLI's input, handed to the writer
  base::Receiver<CodexOutgoing> messages;
  base::Sender<CodexOutgoing> sender;
  std::shared_ptr<std::atomic<bool>> ready;
  std::shared_ptr<CodexChild> child;
  std::shared_ptr<CodexPendingRequests> pending;
  uint64_t generation = 0;
  EventProxy proxy;
  CodexPaneSink sink;
};
void run_codex_reader(CodexReaderState state);

}  // namespace quorvel::shell
