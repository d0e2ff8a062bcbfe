/*
 * Closes the tabs and browser instances a task registered, over the tree of sessions below a root.
 * Two walks first fill a CleanupScope without changing anything; two more then act on it, tabs
 * before instances, against one shared deadline. Calls go straight to call_control_api rather than
 * through forward_page_op, so this code updates task_tabs, task_instances and selected_tab itself.
 * An entry whose close fails stays registered, and a later run takes it up again.
 */
#include "mcp/cleanup.h"

#include <algorithm>
#include <vector>

#include "app/http_client.h"
#include "mcp/control_client.h"
#include "mcp/json_read.h"

namespace quorvel::mcp {
namespace {

using base::json;
using std::chrono::milliseconds;

constexpr std::string_view kTaskTimeLimit = "Task cleanup time limit reached; retry browser_cleanup.";
constexpr std::string_view kRequestTimeLimit = "Cleanup time limit reached; retry browser_cleanup.";
constexpr std::string_view kDisconnected =
    "Cannot clean up while disconnected. Reconnect to the same browser and retry browser_cleanup.";
constexpr std::string_view kSkippedAtExit = "Not sent: this browser window did not answer earlier during this exit.";
// Caps the period in which one session may go on sending tab calls. The smaller of this and the
// remaining time applies: 12 s left gives a session 5 s, 1 s left gives it 1 s.
constexpr milliseconds kPerTargetLimit{5000};

struct CleanupScope {
  std::set<std::string> matched_connections;
  // Targets bound by any session, whether of this task or another. A browser listed here is not up
  // for closing merely because a matching session opened it.
  std::set<std::string> bound_targets;
  // Browsers whose instances may be closed: those a matching session is bound to, and those a
  // matching session opened while no session is bound to them.
  std::set<std::string> instance_targets;
};

// When the filter has a session id its connection is ignored, so two connections with the same
// provider and session id count as one task.
bool belongs_to_task(const McpSession& s, const std::optional<agent::Identity>& filter) {
  if (!filter) return true;
  if (filter->session_id) return s.identity.provider == filter->provider && s.identity.session_id == filter->session_id;
  return s.identity.connection == filter->connection;
}

// The walk continues below a session that does not match, because a chat under it may still belong
// to the task.
void collect_cleanup_scope(const McpSession& s, const std::optional<agent::Identity>& filter, CleanupScope& scope) {
  const bool matched = belongs_to_task(s, filter);
  if (matched) scope.matched_connections.insert(s.identity.connection);
  if (s.bound_target) {
    scope.bound_targets.insert(*s.bound_target);
    if (matched) scope.instance_targets.insert(*s.bound_target);
  }
  for (const auto& [text, chat] : s.chat_targets) collect_cleanup_scope(*chat, filter, scope);
}

// Needs the result of collect_cleanup_scope for the whole tree. If task A opened browser X and a
// chat of task B is bound to X, cleaning A leaves X out; if the bound chat is A's own, X is
// already in the set.
void collect_instance_targets(const McpSession& s, CleanupScope& scope) {
  if (scope.matched_connections.contains(s.identity.connection)) {
    for (const TaskInstance& t : s.task_instances)
      if (!scope.bound_targets.contains(t.browser)) scope.instance_targets.insert(t.browser);
  }
  for (const auto& [text, chat] : s.chat_targets) collect_instance_targets(*chat, scope);
}

// Rounds down to whole milliseconds, so 0.4 ms left counts as none, and a deadline already passed
// gives 0 instead of a negative limit.
milliseconds time_left(Clock::time_point deadline) {
  const auto now = Clock::now();
  return now >= deadline ? milliseconds(0) : std::chrono::duration_cast<milliseconds>(deadline - now);
}

// One cleanup call, skipped for an endpoint that already failed to answer during this exit.
std::expected<json, std::string> call_once(const BrowserEndpoint& endpoint, std::string_view op, const json& body,
                                           ExitMemory* exit) {
  if (exit && exit->timed_out.contains(endpoint.url)) return std::unexpected(std::string(kSkippedAtExit));
  auto result = call_control_api(endpoint, op, body);
  if (result) return std::move(*result);
  // Just timeouts are remembered. A refusal or a broken connection does not stop later calls to
  // the same url.
  if (exit && result.error().timed_out) exit->timed_out.insert(endpoint.url);
  return std::unexpected(result.error().message);
}

struct TargetCall {
  BrowserEndpoint endpoint;
  Clock::time_point deadline;
  json session_json;
  std::string task_connection;
  ExitMemory* exit;
};

std::expected<json, std::string> send_cleanup_op(const TargetCall& call, std::string_view op, json body) {
  if (Clock::now() >= call.deadline) return std::unexpected(std::string(kRequestTimeLimit));
  body["_session"] = call.session_json;
  body["_task_connection"] = call.task_connection;
  return call_once(call.endpoint, op, body, call.exit);
}

BrowserEndpoint with_limit(const BrowserEndpoint& endpoint, std::chrono::nanoseconds limit) {
  BrowserEndpoint copy = endpoint;
  copy.client = app::outbound_http_agent(app::Purpose::LocalControl, limit);
  return copy;
}

// Adds to `into` every entry's tab whose opener is in `into`, until a pass adds nothing.
void add_opened_from(std::set<uint64_t>& into, const json& tabs) {
  // One pass is not enough when a pop-up is listed before its opener. With {4} and the entries 9
  // (opener 7), 7 (opener 4), the first pass adds 7, the second 9, and the third adds nothing and
  // ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const json& entry : tabs) {
      auto tab = tab_member(entry, "tab");
      auto opener = tab_member(entry, "opener");
      if (tab && opener && into.contains(*opener) && into.insert(*tab).second) grew = true;
    }
  }
}

// Lists the open tabs, narrows task_tabs to those that should go, then closes them one at a time.
// A failure up to and including the listing leaves task_tabs untouched; a failed close is recorded
// and the loop moves on to the next tab.
std::expected<json, std::string> cleanup_task_tabs(McpSession& s, const std::set<uint64_t>& keep, milliseconds limit,
                                                   ExitMemory* exit) {
  json out = {{"closed", json::array()}, {"failed", json::array()}, {"kept", json::array()}};
  if (s.task_tabs.empty()) return out;
  if (!s.endpoint) return std::unexpected(std::string(kDisconnected));
  const TargetCall call{with_limit(*s.endpoint, limit), Clock::now() + std::min(limit, kPerTargetLimit),
                        s.identity.to_json(), s.task_connection, exit};
  auto tabs = send_cleanup_op(call, "tabs", json::object());
  if (!tabs) return std::unexpected(tabs.error());
  if (!tabs->is_array()) return std::unexpected(std::string("Invalid tab list during cleanup."));
  std::set<uint64_t> open;
  for (const json& entry : *tabs)
    if (auto tab = tab_member(entry, "tab")) open.insert(*tab);
  // Must come before closed tabs are dropped below. If the task's tab 4 is gone but its pop-up 7
  // is open, 7 is found through opener 4 first, and then 4 is removed; the other order would lose
  // 7.
  add_opened_from(s.task_tabs, *tabs);
  std::erase_if(s.task_tabs, [&](uint64_t t) { return !open.contains(t); });
  std::set<uint64_t> protected_tabs = keep;
  for (const json& entry : *tabs) {
    if (auto tab = tab_member(entry, "tab"); tab && (is_true(entry, "pinned") || is_true(entry, "cleanup_protected")))
      protected_tabs.insert(*tab);
  }
  // Protection spreads to pop-ups at any depth, just as ownership does: if pinned tab 4 opened 7,
  // both are kept.
  add_opened_from(protected_tabs, *tabs);
  for (auto it = s.task_tabs.begin(); it != s.task_tabs.end();) {
    if (protected_tabs.contains(*it)) {
      // Leaving task_tabs also means that a kept tab no longer counts against the budget checked
      // in forward_page_op.
      out["kept"].push_back(*it);
      it = s.task_tabs.erase(it);
    } else {
      ++it;
    }
  }
  // A copy, because confirmed closes erase from task_tabs inside the loop.
  const std::vector<uint64_t> to_close(s.task_tabs.begin(), s.task_tabs.end());
  for (uint64_t tab : to_close) {
    // The browser may still decide to keep the tab. Its reply has to name this very tab: an answer
    // of 8 to a close of 7 counts as failed, and 7 stays registered.
    auto closed = send_cleanup_op(call, "close", json{{"tab", tab}, {"task_cleanup", true}});
    if (!closed) {
      out["failed"].push_back({{"error", closed.error()}, {"tab", tab}});
    } else if (tab_member(*closed, "closed") == tab) {
      s.task_tabs.erase(tab);
      out["closed"].push_back(tab);
    } else if (tab_member(*closed, "kept") == tab) {
      s.task_tabs.erase(tab);
      out["kept"].push_back(tab);
    } else {
      out["failed"].push_back({{"error", "Close was not confirmed."}, {"tab", tab}});
    }
  }
  if (!s.bound_target && s.selected_tab) {
    for (const json& t : out["closed"])
      if (t == *s.selected_tab) s.selected_tab.reset();
  }
  return out;
}

void append_all(json& into, const json& from) {
  for (const json& v : from) into.push_back(v);
}

void cleanup_tabs_in_tree(McpSession& s, const CleanupScope& scope, const std::set<uint64_t>& keep,
                          Clock::time_point deadline, json& result, ExitMemory* exit) {
  for (auto& [text, chat] : s.chat_targets) cleanup_tabs_in_tree(*chat, scope, keep, deadline, result, exit);
  if (!scope.matched_connections.contains(s.identity.connection)) return;
  const milliseconds left = time_left(deadline);
  if (left.count() <= 0) {
    // Running out of time is a failure only if this session still has tabs registered. The entry
    // also holds back the instance step in cleanup_task_everywhere.
    if (!s.task_tabs.empty()) result["failed"].push_back({{"error", kTaskTimeLimit}});
    return;
  }
  auto answer = cleanup_task_tabs(s, keep, std::max(left, milliseconds(1)), exit);
  if (!answer) {
    result["failed"].push_back({{"error", answer.error()}});
    return;
  }
  for (const char* key : {"closed", "kept", "failed"}) append_all(result[key], (*answer)[key]);
}

// Instances are picked by browser, not by whether their session matches. One registered by another
// task's session is closed too when a matching session is bound to it, and the call carries the
// registering session's task_connection.
void cleanup_task_instances(McpSession& s, const CleanupScope& scope, Clock::time_point deadline, json& result,
                            ExitMemory* exit) {
  for (auto& [text, chat] : s.chat_targets) cleanup_task_instances(*chat, scope, deadline, result, exit);
  // The list is taken out and rebuilt: entries out of scope, out of time or unconfirmed go back
  // in, while closed and kept ones do not.
  std::vector<TaskInstance> entries = std::move(s.task_instances);
  s.task_instances.clear();
  for (TaskInstance& entry : entries) {
    if (!scope.instance_targets.contains(entry.browser)) {
      s.task_instances.push_back(std::move(entry));
      continue;
    }
    const milliseconds left = time_left(deadline);
    if (left.count() <= 0) {
      result["failed"].push_back({{"error", kTaskTimeLimit}, {"instance", entry.instance}});
      s.task_instances.push_back(std::move(entry));
      continue;
    }
    auto answer = call_once(with_limit(entry.endpoint, left), "instances",
                            json{{"action", "cleanup"}, {"id", entry.instance}, {"_task_connection", s.task_connection}},
                            exit);
    if (answer && is_true(*answer, "closed")) {
      result["instances_closed"].push_back(entry.instance);
    } else if (answer && is_true(*answer, "kept")) {
      result["instances_kept"].push_back(*answer);
    } else {
      result["failed"].push_back(
          {{"error", answer ? std::string("Instance close was not confirmed.") : answer.error()}, {"instance", entry.instance}});
      s.task_instances.push_back(std::move(entry));
    }
  }
}

}  // namespace

json cleanup_task_everywhere(McpSession& root, const std::set<uint64_t>& keep, milliseconds limit,
                             const std::optional<agent::Identity>& filter, ExitMemory* exit) {
  CleanupScope scope;
  collect_cleanup_scope(root, filter, scope);
  collect_instance_targets(root, scope);
  json result = {{"closed", json::array()},
                 {"failed", json::array()},
                 {"instances_closed", json::array()},
                 {"instances_kept", json::array()},
                 {"kept", json::array()}};
  const auto deadline = Clock::now() + limit;
  cleanup_tabs_in_tree(root, scope, keep, deadline, result, exit);
  // A single tab failure puts off all instance closes, and their entries stay registered for the
  // next cleanup.
  if (result["failed"].empty()) cleanup_task_instances(root, scope, deadline, result, exit);
  return result;
}

}  // namespace quorvel::mcp
