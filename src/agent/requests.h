// Requests in flight: the process-wide registry with deadlines and cancel flags, the serving thread's
// request context that every wait checks, and the round trip to the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "agent/host.h"
#include "base/channel.h"
#include "base/json.h"

namespace quorvel::agent {

inline constexpr std::size_t kMaxRequestsInFlight = 256;
inline constexpr std::size_t kMaxRequestIdBytes = 128;
inline constexpr int64_t kDefaultDeadlineMs = 180000;
inline constexpr std::size_t kMaxEarlyCancels = 256;
inline constexpr int64_t kEarlyCancelLifetimeMs = 30000;
inline constexpr std::size_t kKeptOperationChars = 60;
inline constexpr int64_t kMainThreadAnswerLimitMs = 30000;
inline constexpr int64_t kWaitSliceMs = 10;

inline constexpr std::string_view kCancelledMessage =
    "Request cancelled. A started action may have completed; inspect the page before retrying.";
inline constexpr std::string_view kDeadlineMessage =
    "Request deadline exceeded. A started action may have completed; inspect the page before retrying.";
inline constexpr std::string_view kNoAnswerMessage =
    "The browser did not answer in time. Is a dialog open in the window?";
// The main thread took the operation, but what it waits on (a page's script thread) did not answer.
inline constexpr std::string_view kBusyPageMessage =
    "The page did not answer in time: a script on it is keeping it busy and does not let the browser in. Close "
    "its tab or open another page.";
inline constexpr std::string_view kDisconnectedMessage = "Browser reply disconnected";
inline constexpr std::string_view kInstanceUnavailableMessage = "This browser instance is unavailable.";

// A main-thread answer: a JSON value or an error sentence.
using CommandResult = std::expected<base::json, std::string>;
// The one-shot answer channel of a command; dropping it unsent answers "Browser reply disconnected".
using Reply = base::Sender<CommandResult>;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class RequestRegistry;

// The serving thread's request: its cancel flag and deadline on the registry's clock.
struct RequestContext {
  CancelFlag cancel;
  int64_t deadline = 0;
  const RequestRegistry* registry = nullptr;
};

class RequestRegistry {
 public:
  // `monotonic_ms` is the clock of deadlines and early cancels (the monotonic clock unless a test gives one).
  explicit RequestRegistry(std::function<int64_t()> monotonic_ms = {});

  struct Registered {
    std::string key;
    std::string request_id;
  };
  // Registers a request of the calling thread's current instance and sets the thread's context; the error
  // is one of the registration messages.
  std::expected<Registered, std::string> register_request(const base::json* request_id,
                                                          const base::json* deadline_ms,
                                                          std::string_view operation, const base::json& tab);
  void release(const std::string& key);
  // Sets the flag of the request `id` of the current instance; remembers an id not in flight for 30 s.
  bool cancel(std::string_view id);
  // Sets the flag of every request of the current instance.
  void cancel_instance_requests();
  // The current instance's requests, newest first; as a value, or as its compact JSON text appended to `out`.
  base::json active_requests_json() const;
  void append_active_requests(std::string& out) const;
  std::size_t size() const;
  int64_t now() const { return clock_(); }

 private:
  struct Entry {
    std::string operation;
    std::string request_id;
    int64_t started = 0;
    CancelFlag cancel;
    int64_t deadline = 0;
    base::json tab;
    uint64_t instance = 0;
    // The listing's text of this request after "elapsed_ms": `,"id":...,"operation":...,"tab":...}`.
    std::string listed_tail;
  };
  void drop_expired_early_cancels(int64_t now);

  std::function<int64_t()> clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::mutex early_mutex_;
  std::unordered_map<std::string, int64_t> early_cancels_;
};

// The process-wide registry.
RequestRegistry& request_registry();

// The calling thread's request context (empty on threads that serve none).
std::optional<RequestContext>& current_request_context();

std::optional<std::string> request_interruption(const RequestContext& context);
// None while the calling thread's request may go on (always on threads without one).
std::optional<std::string> check_current_request();
// Sleeps up to `duration_ms` (below one second) in 10 ms slices, ending early with an interruption message.
std::optional<std::string> interruptible_pause(int64_t duration_ms);

// How long `ui_call` waits for the main thread to answer `op`.
int64_t ui_call_limit_ms(std::string_view op, const base::json& args);

// What the main thread does with a round trip's operation: runs it in the task's instance and answers
// through the reply (at once or later).
using CommandRunner = std::function<void(uint64_t instance, const std::string& op, base::json args, Reply reply)>;

// Sends `op` to the main thread and waits for its answer, checking the request context every 10 ms.
CommandResult ui_call(AgentHost& host, const CommandRunner& runner, std::string op, base::json args);

// The main-thread half: refuses a cancelled or overdue request without running it, then hands the command
// to the host, which makes the instance current (or answers it unavailable). `taken`, when given, is set as
// the main thread starts on it, so that the waiting side can tell a blocked loop from a page that never answers.
void ui_call_task(AgentHost& host, const CommandRunner& runner, const std::optional<RequestContext>& context,
                  uint64_t instance, const std::string& op, base::json args, Reply reply,
                  const std::shared_ptr<std::atomic<bool>>& taken = nullptr);

}  // namespace quorvel::agent
