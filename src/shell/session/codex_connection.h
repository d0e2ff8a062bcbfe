// One connection of the coding-session pane to the local coding CLI's app server: finding the executable,
// starting it with pipes (JSON lines over "app-server --listen stdio://", or a WebSocket client over the
// pipes of "app-server proxy"), the start watchdog, and the reader thread that opens the session and hands
// everything that arrives to the main thread, tagged with the connection's generation. The browser itself
// opens no socket.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/channel.h"
#include "base/error.h"
#include "base/json.h"
#include "shell/core/event_proxy.h"
#include "shell/session/codex_reader.h"
#include "shell/session/codex_writer.h"

namespace quorvel::shell {

inline constexpr std::size_t kMaxCodexSocketPathBytes = 2048;
inline constexpr std::chrono::seconds kCodexStartTimeout{12};
inline constexpr std::string_view kCodexNotFound = "Codex CLI was not found. Install it, then reconnect.";
inline constexpr std::string_view kCodexSocketNotAbsolute = "The shared socket path must be absolute.";

// The pane's hold on a connection; the threads keep their own references and finish on their own.
struct CodexConnection {
  base::Sender<CodexOutgoing> outgoing;
  std::shared_ptr<CodexChild> child;
  std::shared_ptr<CodexPendingRequests> pending;
};

// The candidates in search order: every absolute entry of PATH, then ~/.local/bin, /opt/homebrew/bin and
// /usr/local/bin, each joined with "codex".
std::vector<std::filesystem::path> codex_candidates(std::optional<std::string_view> path_env,
                                                   std::optional<std::filesystem::path> home);
// The first candidate that is a regular file.
std::optional<std::filesystem::path> find_codex_executable(std::optional<std::string_view> path_env,
                                                          std::optional<std::filesystem::path> home);

// The CLI's arguments after its name; fails with kCodexSocketNotAbsolute for a non-empty socket path that
// is relative or longer than 2,048 bytes.
base::Result<std::vector<std::string>> codex_arguments(bool shared, const std::optional<std::string>& socket);

// How the start watchdog waits: the real clock in the browser, one the test releases in tests.
using CodexWatchdogWait = std::function<void(std::chrono::milliseconds)>;

struct CodexStart {
  std::string mode;  // "history" or "shared"
  std::optional<std::string> socket;
  uint64_t generation = 0;
  EventProxy proxy;
  CodexPaneSink sink;
  // None: search PATH and the usual folders.
  std::optional<std::filesystem::path> executable;
  CodexWatchdogWait wait;  // none: sleep
};

// Starts the CLI, the watchdog and the reader (which starts the writer); returns before anything is
// exchanged. The error is the text to show.
base::Result<CodexConnection> start_codex_connection(CodexStart start);

// Kills and reaps the CLI (unless reaped) and drops the pane's queue end and pending set; the threads then
// see the end and finish.
void close_codex_connection(CodexConnection& connection);

}  // namespace quorvel::shell
