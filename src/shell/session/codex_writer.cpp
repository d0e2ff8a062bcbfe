#include "shell/session/codex_writer.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "base/random.h"

namespace quorvel::shell {
namespace {

constexpr uint8_t kTextOpcode = 0x1;
constexpr uint8_t kPongOpcode = 0xA;

base::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(std::string("write failed: ") + std::strerror(errno));
    if (n == 0) return base::fail("write failed: nothing was written");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A write into a pipe or socket whose reader is gone raises SIGPIPE, which would end the process: the
// writer thread keeps it blocked and discards any that is pending, so such a write is just an error.
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
void discard_pending_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  timespec none{0, 0};
  while (sigtimedwait(&set, nullptr, &none) == SIGPIPE) {
  }
}

}  // namespace

base::ordered_json codex_initialize_request() {
  base::ordered_json client = {{"name", "quorvel_session_pane"}, {"title", "Quorvel"}, {"version", QUORVEL_VERSION}};
  base::ordered_json params = {{"clientInfo", client}, {"capabilities", {{"experimentalApi", true}}}};
  return {{"id", "quorvel-init"}, {"method", "initialize"}, {"params", params}};
}

std::string codex_frame(uint8_t opcode, std::string_view payload, const uint8_t (&mask)[4]) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | opcode));
  std::size_t n = payload.size();
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((uint64_t{n} >> shift) & 0xFF));
  }
  for (uint8_t m : mask) out.push_back(static_cast<char>(m));
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  return out;
}

base::Status codex_send_json(CodexTransport kind, int fd, const CodexOutgoing& message) {
  if (kind == CodexTransport::Stdin) {
    // A child on standard input never pings, so it is never owed a pong.
    if (std::holds_alternative<CodexPong>(message)) return {};
    return write_all(fd, std::get<base::json>(message).dump() + "\n");
  }
  bool pong = std::holds_alternative<CodexPong>(message);
  std::string payload = pong ? std::get<CodexPong>(message).payload : std::get<base::json>(message).dump();
  if (payload.size() > kMaxCodexFrameBytes) return base::fail("Codex frame is too large.");
  uint8_t mask[4];
  if (auto st = base::fill_random(mask); !st) return st;
  return write_all(fd, codex_frame(pong ? kPongOpcode : kTextOpcode, payload, mask));
}

void codex_post_event(const EventProxy& proxy, uint64_t connection, base::json message, CodexPaneSink pane) {
  post_task_to_main(proxy, [connection, message = std::move(message), pane = std::move(pane)](store::ContextRef c) {
    if (pane) pane(c.get(), connection, message);
  });
}

void run_codex_writer(CodexWriterState state) {
  block_sigpipe();
  base::json init = base::json::parse(codex_initialize_request().dump());
  bool failed = !codex_send_json(state.kind, state.fd, CodexOutgoing{init});
  while (!failed) {
    auto next = state.messages.recv();
    if (!next) break;  // the pane released every sending end
    failed = !codex_send_json(state.kind, state.fd, *next);
  }
  if (failed) {
    discard_pending_sigpipe();
    codex_post_event(state.proxy, state.connection,
                     base::json{{"type", "session.disconnected"}, {"message", kCodexDisconnected}}, state.pane);
  }
  if (state.child) {
    std::lock_guard lock(state.child->lock);
    if (!state.child->reaped && state.child->pid > 0) (void)::kill(state.child->pid, SIGKILL);
  }
  if (state.fd >= 0) ::close(state.fd);
}

}  // namespace quorvel::shell
