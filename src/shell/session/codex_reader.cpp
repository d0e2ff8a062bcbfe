#include "shell/session/codex_reader.h"

#include <errno.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "base/base64.h"
#include "base/random.h"
#include "base/thread.h"

namespace quorvel::shell {
namespace {

using base::json;

// RFC 6455 section 1.3: the value the server appends to the client's key.
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::string_view kInitId = "quorvel-init";

enum : uint8_t { kContinuation = 0x0, kText = 0x1, kClose = 0x8, kPing = 0x9, kPong = 0xA };

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void kill_unless_reaped(const std::shared_ptr<CodexChild>& child) {
  if (!child) return;
  std::lock_guard lock(child->lock);
  if (!child->reaped && child->pid > 0) (void)::kill(child->pid, SIGKILL);
}

std::string trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

uint64_t big_endian(std::string_view bytes) {
  uint64_t v = 0;
  for (char c : bytes) v = (v << 8) | static_cast<uint8_t>(c);
  return v;
}

// The reader's side of one connection while it runs.
class Reader {
 public:
  explicit Reader(CodexReaderState& s) : s_(s), in_(s.in_fd) {}

  void run() {
    if (s_.shared && !handshake()) {
      s_.ready->store(true);
      kill_unless_reaped(s_.child);
      post({{"type", "session.disconnected"}, {"message", kCodexHandshakeFailed}});
      if (s_.out_fd >= 0) ::close(s_.out_fd);
      return;
    }
    start_writer();
    if (s_.shared) read_frames();
    else read_lines();
    post({{"type", "session.disconnected"},
          {"message", s_.shared && !connected_ ? kCodexNoSharedServer : kCodexDisconnected}});
  }

 private:
  void post(json event) { codex_post_event(s_.proxy, s_.generation, std::move(event), s_.sink); }

  bool handshake() {
    std::array<uint8_t, 16> nonce{};
    if (!base::fill_random(nonce)) return false;
    std::string key = base::base64_encode(nonce);
    if (!write_all(s_.out_fd, codex_handshake_request(key))) return false;
    return codex_read_handshake(in_, key);
  }

  void start_writer() {
    CodexWriterState w;
    w.messages = std::move(s_.messages);
    w.fd = s_.out_fd;
    w.kind = s_.shared ? CodexTransport::WebSocket : CodexTransport::Stdin;
    w.child = s_.child;
    w.proxy = s_.proxy;
    w.connection = s_.generation;
    w.pane = s_.sink;
    s_.out_fd = -1;
    base::spawn_named_thread("quorvel-codex-wr", [w = std::move(w)]() mutable { run_codex_writer(std::move(w)); })
        .detach();
  }

  void read_lines() {
    // One byte past the limit tells a line that is too long from one that just fits.
    constexpr std::size_t kLimit = kMaxCodexFrameBytes + 1;
    for (;;) {
      std::string line = in_.read_line(kLimit);
      if (line.empty() || line.size() == kLimit) return;
      if (line.back() == '\n') line.pop_back();
      json value = base::parse_json_or_discarded(line);
      if (value.is_discarded()) continue;
      if (!handle(std::move(value))) return;
    }
  }

  void read_frames() {
    std::string message;
    for (;;) {
      auto head = in_.read_exact(2);
      if (!head) return;
      uint8_t b0 = static_cast<uint8_t>((*head)[0]), b1 = static_cast<uint8_t>((*head)[1]);
      if ((b0 & 0x70) != 0 || (b1 & 0x80) != 0) return;
      bool final = (b0 & 0x80) != 0;
      uint8_t opcode = b0 & 0x0F;
      uint64_t length = b1 & 0x7F;
      if (opcode >= 0x8 && (!final || length >= 126)) return;
      if (length == 126) {
        auto ext = in_.read_exact(2);
        if (!ext) return;
        length = big_endian(*ext);
      } else if (length == 127) {
        auto ext = in_.read_exact(8);
        if (!ext) return;
        length = big_endian(*ext);
        if (length > kMaxCodexFrameBytes) return;
      }
      auto payload = in_.read_exact(static_cast<std::size_t>(length));
      if (!payload) return;
      switch (opcode) {
        case kText:
          message = std::move(*payload);
          break;
        case kContinuation:
          if (message.size() + payload->size() > kMaxCodexFrameBytes) return;
          message += *payload;
          break;
        case kClose:
          return;
        case kPing:
          if (!s_.sender.send(CodexPong{std::move(*payload)})) return;
          continue;
        case kPong:
          continue;
        default:
          return;
      }
      if (!final) continue;
      json value = base::parse_json_or_discarded(message);
      message.clear();
      if (value.is_discarded()) continue;
      if (!handle(std::move(value))) return;
    }
  }

  // False when the connection is to end.
  bool handle(json value) {
    if (value.is_object()) {
      auto id = value.find("id");
      if (id != value.end() && id->is_string() && id->get_ref<const std::string&>() == kInitId) {
        auto error = value.find("error");
        if (error != value.end() && !error->is_null()) {
          post({{"type", "session.error"}, {"message", kCodexInitFailed}});
          return false;
        }
        if (!s_.sender.send(json{{"method", "initialized"}})) return false;
        s_.ready->store(true);
        post({{"type", "session.connected"}, {"mode", s_.mode}});
        connected_ = true;
        return true;
      }
      auto method = value.find("method");
      bool has_method = method != value.end() && method->is_string();
      if (has_method && id != value.end() && !id->is_null()) {
        std::lock_guard lock(s_.pending->lock);
        s_.pending->ids.insert(id->dump());
      }
      if (has_method && method->get_ref<const std::string&>() == "serverRequest/resolved") {
        json request_id = nullptr;
        auto params = value.find("params");
        if (params != value.end() && params->is_object()) request_id = params->value("requestId", json());
        std::lock_guard lock(s_.pending->lock);
        s_.pending->ids.erase(request_id.dump());
      }
    }
    // Built member by member: an initializer list would copy the whole message once more.
    json event = json::object();
    event["type"] = "session.rpc";
    event["message"] = std::move(value);
    post(std::move(event));
    return true;
  }

  CodexReaderState& s_;
  CodexInput in_;
  bool connected_ = false;
};

}  // namespace

std::string codex_handshake_request(std::string_view key) {
  return "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
         std::string(key) + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

std::string codex_accept_value(std::string_view key) {
  std::string input = std::string(key) + std::string(kWebSocketGuid);
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1) return {};
  return base::base64_encode(std::span<const uint8_t>(digest.data(), size));
}

bool CodexInput::fill() {
  if (at_ > 0) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
  char chunk[kCodexReadChunkBytes];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::string CodexInput::read_line(std::size_t limit) {
  std::size_t searched = 0;
  for (;;) {
    std::string_view ready(buffer_.data() + at_, buffer_.size() - at_);
    std::size_t lf = ready.find('\n', searched);
    std::size_t take = 0;
    if (lf != std::string_view::npos && lf < limit) take = lf + 1;
    else if (ready.size() >= limit) take = limit;
    if (take > 0) {
      std::string line(ready.substr(0, take));
      at_ += take;
      return line;
    }
    searched = ready.size();
    if (!fill()) {
      // The end: a last line without its line feed still counts.
      std::string rest(buffer_.data() + at_, buffer_.size() - at_);
      at_ = buffer_.size();
      return rest;
    }
  }
}

std::optional<std::string> CodexInput::read_exact(std::size_t n) {
  while (buffer_.size() - at_ < n) {
    if (!fill()) return std::nullopt;
  }
  std::string out(buffer_.data() + at_, n);
  at_ += n;
  return out;
}

bool codex_read_handshake(CodexInput& in, std::string_view key) {
  std::vector<std::string> kept;
  for (;;) {
    if (kept.size() > kMaxCodexHeadLines) return false;
    std::string line = in.read_line(kMaxCodexHeadLineBytes + 1);
    if (line.empty() || line.size() > kMaxCodexHeadLineBytes || line.back() != '\n') return false;
    if (line == "\r\n") break;
    kept.push_back(std::move(line));
  }
  if (kept.empty() || kept[0].size() < 13 || !kept[0].starts_with("HTTP/1.1 101 ")) return false;
  std::string expected = codex_accept_value(key);
  for (const std::string& line : kept) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (iequals(std::string_view(line).substr(0, colon), "sec-websocket-accept") &&
        trim_ascii(std::string_view(line).substr(colon + 1)) == expected)
      return true;
  }
  return false;
}

void run_codex_reader(CodexReaderState state) {
  Reader(state).run();
  if (state.in_fd >= 0) ::close(state.in_fd);
}

}  // namespace quorvel::shell
