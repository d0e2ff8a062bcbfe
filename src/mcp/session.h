// The state of one MCP connection (the root session) and of each browser target it bound, the request
// that is executing on it, and the identity and controller record sent with every operation.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/sessions.h"
#include "base/json.h"
#include "mcp/targets.h"
#include "mcp/wire.h"

namespace quorvel::mcp {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kMaxDeadline{180000};
inline constexpr uint64_t kDefaultTabBudget = 32;
inline constexpr std::size_t kSnapshotMemoryTabs = 32;

// What travels with one request from the reader to the executor.
struct RequestContext {
  std::string token;  // "_request_id" towards the browser
  Clock::time_point arrival;
  std::chrono::milliseconds deadline = kMaxDeadline;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ResponseBatch> batch;

  // The time left before the deadline, never negative.
  std::chrono::milliseconds time_left() const;
  bool expired() const { return time_left().count() <= 0; }
  bool is_cancelled() const { return cancelled->load(); }
};

// A browser instance the task created, with the endpoint through which it was created, so that task cleanup
// can close it when it is idle.
struct TaskInstance {
  std::string browser;  // the browser target of the instance's window
  BrowserEndpoint endpoint;
  uint64_t instance = 0;
  uint64_t tab = 0;  // its first tab
};

// The last snapshot of one tab, for "changed" output: the document it showed and the whole rendered text.
struct SnapshotEntry {
  std::string document_id;
  std::string text;
};

struct McpSession {
  std::vector<std::string> launch_options;
  agent::Identity identity;
  std::string task_connection;
  base::json controller;
  bool controller_client_fixed = false;
  std::optional<uint64_t> selected_tab;
  std::vector<TaskInstance> task_instances;
  std::optional<std::string> bound_target;
  std::optional<BrowserEndpoint> endpoint;
  std::optional<std::string> last_token;
  std::optional<RequestContext> current_request;
  std::shared_ptr<std::atomic<bool>> target_bound = std::make_shared<std::atomic<bool>>(false);
  std::map<std::string, std::unique_ptr<McpSession>> chat_targets;
  std::set<uint64_t> task_tabs;
  std::map<uint64_t, SnapshotEntry> snapshot_memory;  // at most kSnapshotMemoryTabs
  uint64_t tab_budget = kDefaultTabBudget;
};

// The Codex application's link to a thread, when the session-link check accepts it (a thread id of ASCII
// letters, digits and "-"); none otherwise, so that no link is sent that the browser would refuse.
std::optional<std::string> codex_thread_link(std::string_view session_id);

// A new session: a fresh connection id, the Codex thread of CODEX_THREAD_ID when one is set, and the
// controller {"client": "MCP client", "transport": "MCP"}.
std::unique_ptr<McpSession> new_session_identity(const std::vector<std::string>& launch_options);

// Takes the client's name (trimmed, at most 120 characters) as the controller's client, and as the provider
// while the session has no session id.
void detect_client_kind(McpSession& session, std::string_view name);

// A tool call's "quorvel/client": a new name drops the reported usage; reaches every chat target too.
void record_client_usage(McpSession& session, std::string_view name);

}  // namespace quorvel::mcp
