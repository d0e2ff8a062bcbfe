// The writer thread of one coding-session connection: it opens the session with "initialize", then sends
// every message the pane queues, in order, as the only writer of the transport; when the connection ends
// it tells the pane (only when a write failed) and makes sure the coding CLI child is gone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "base/channel.h"
#include "base/error.h"
#include "base/json.h"
#include "shell/core/event_proxy.h"

namespace quorvel::shell {

enum class CodexTransport : uint8_t { Stdin, WebSocket };

// The answer to a ping the reader received, with its payload.
struct CodexPong {
  std::string payload;
};
using CodexOutgoing = std::variant<base::json, CodexPong>;

// The child process behind a connection, shared with the pane; touched only under `lock`. `reaped` is set
// by whoever collects its exit, after which the pid may name another process and is never signalled.
struct CodexChild {
  std::mutex lock;
  pid_t pid = -1;
  bool reaped = false;
};

inline constexpr std::size_t kMaxCodexFrameBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kCodexDisconnected = "Codex disconnected. Reconnect to continue.";

// Hands a message from the connection to the coding-session pane on the main thread.
using CodexPaneSink = std::function<void(BrowserContext&, uint64_t connection, const base::json& message)>;

struct CodexWriterState {
  base::Receiver<CodexOutgoing> messages;
  int fd = -1;  // owned: closed when the writer ends
  CodexTransport kind = CodexTransport::Stdin;
  std::shared_ptr<CodexChild> child;
  EventProxy proxy;
  uint64_t connection = 0;
  CodexPaneSink pane;
};

// {"id":"quorvel-init","method":"initialize","params":{...}}: sent first, exactly once.
base::ordered_json codex_initialize_request();

// One WebSocket frame from the client: final, masked with `mask`; opcode 1 (text) or 10 (pong).
std::string codex_frame(uint8_t opcode, std::string_view payload, const uint8_t (&mask)[4]);

// Writes one message: over standard input the JSON text and a line feed; over a WebSocket one text frame
// (a pong one pong frame) with a fresh mask. Fails when the write fails or a frame is above 8 MiB.
base::Status codex_send_json(CodexTransport kind, int fd, const CodexOutgoing& message);

// Posts a main-thread task that hands `message` with the connection's value to the pane.
void codex_post_event(const EventProxy& proxy, uint64_t connection, base::json message, CodexPaneSink pane);

// The thread body; returns when the connection is finished.
void run_codex_writer(CodexWriterState state);

}  // namespace quorvel::shell
