// The "mcp" sub-command's process: the reader thread that turns lines of standard input into work and
// answers the cheap methods itself, the bounded queue to the executor (the calling thread), which runs one
// request at a time, cancellation, and the exit sequence at end of input or after a signal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "mcp/session.h"
#include "mcp/wire.h"

namespace quorvel::mcp {

inline constexpr std::size_t kMaxPendingRequests = 32;
inline constexpr std::chrono::milliseconds kExecutorPoll{200};

struct PendingEntry {
  std::string token;
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::optional<std::string> browser;  // the request's browser target, when it parses
};

// Requests queued or executing, keyed by the compact text of their id.
struct PendingRequests {
  std::mutex mutex;
  std::map<std::string, PendingEntry> entries;
};

struct QueuedRequest {
  base::json message;
  RequestId id;
  RequestContext context;
};

// The hand-off from the reader to the executor: room for 32, sending never waits.
class RequestQueue {
 public:
  bool try_send(QueuedRequest request);
  void close_sending();
  enum class Poll { got, empty, closed };
  Poll receive(QueuedRequest& out, std::chrono::milliseconds wait);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<QueuedRequest> items_;
  bool closed_ = false;
};

// What the reader, the executor and the signal path share.
struct ServerState {
  McpOutput output;
  PendingRequests pending;
  std::atomic<bool> session_closed{false};
  RequestQueue queue;
  std::optional<std::filesystem::path> control_path;
  std::shared_ptr<std::atomic<bool>> target_bound;
};

// The first signal's number, 0 until one arrives.
extern std::atomic<int> received_signal;

// The deadline a request's "_meta" "quorvel/deadlineMs" asks for (1 to 180,000 ms; 180,000 otherwise).
std::chrono::milliseconds request_deadline(const base::json& message);

// Runs the server until input ends and then ends the process: status 0, 1 after a failed write to standard
// output (reported on standard error), 128 plus the signal number after a signal.
base::Status run_mcp_server(std::span<const std::string> launch_options);

// The reader thread's body, reading `fd` until it ends.
void read_mcp_requests(ServerState& state, int fd);

// The executor loop; returns when the queue is closed and drained, a write failed or a signal came.
base::Status run_executor(ServerState& state, McpSession& session);

// Sets session_closed, marks every pending request cancelled and asks its browser to cancel it.
void cancel_inflight_requests(ServerState& state);

// Asks the browser behind `endpoint` to cancel `token`, on a detached thread.
void post_cancel(BrowserEndpoint endpoint, std::string token);

}  // namespace quorvel::mcp
