/*
 * Serves JSON-RPC lines with a reader thread and an executor that share ServerState. The reader
 * answers errors, ping, tools/list and some browser_status calls at once; it enters other requests
 * in the pending map and then queues them. The executor takes one request at a time and removes
 * its entry before writing the answer. Cancelling sets a flag that the executor checks before it
 * starts a request, and posts the request's token to the browser for one that may already be
 * running. End of input and a signal both cancel everything pending; requests still queued are
 * then refused instead of run.
 */
#include "mcp/server.h"

#include <algorithm>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "agent/service.h"
#include "app/folders.h"
#include "app/signals.h"
#include "base/files.h"
#include "mcp/autostart.h"
#include "mcp/catalogue.h"
#include "mcp/control_client.h"
#include "mcp/disconnect.h"
#include "mcp/initialize.h"
#include "mcp/tool_call.h"

namespace quorvel::mcp {

std::atomic<int> received_signal{0};

namespace {

using base::json;

// How long the signal thread lets the main thread finish by itself before it ends the process.
constexpr auto kSignalGrace = std::chrono::seconds(5);
constexpr std::string_view kStatusUnavailable =
    "This browser window is unavailable or control was stopped. Copy a new connection prompt in Quorvel.";

// Looks up a JSON pointer path, in which "~1" stands for a "/" inside a member name; a missing
// step gives null instead of an exception. The result points into `value`, so it must not be used
// after that message is moved or destroyed.
const json* pointer(const json& value, const char* path) {
  json::json_pointer p(path);
  if (!value.contains(p)) return nullptr;
  return &value.at(p);
}

std::string method_of(const json& message) {
  if (!message.is_object()) return {};
  auto m = message.find("method");
  return m != message.end() && m->is_string() ? m->get<std::string>() : std::string();
}

// A failed tool is still a successful JSON-RPC result; only isError tells the client about the
// failure.
json tool_result_text(std::string_view text, bool is_error) {
  return {{"content", json::array({text_content(text)})}, {"isError", is_error}};
}

json answer_browser_status(const BrowserEndpoint& endpoint) {
  auto status = call_control_api(endpoint, "status", json::object());
  if (!status) return tool_result_text(kStatusUnavailable, true);
  return tool_result_text(base::dump_compact(*status), false);
}

// Returns a copy of the text, because the message moves into the queue while the pending entry
// keeps the target for a later cancel.
std::optional<std::string> browser_target_of(const json& message) {
  const json* browser = pointer(message, "/params/arguments/browser");
  if (!browser || !browser->is_string()) return std::nullopt;
  if (!parse_browser_target(browser->get_ref<const std::string&>())) return std::nullopt;
  return browser->get<std::string>();
}

// The browser_status answer the reader can give at once, or nothing when the request must wait its turn.
std::optional<json> status_shortcut(ServerState& state, const std::optional<std::string>& browser) {
  if (browser) {
    // A target that does not resolve gives no answer here, so the call takes its turn in the
    // queue.
    auto endpoint = resolve_browser_target(*browser, kProbeLimit);
    if (!endpoint) return std::nullopt;
    return answer_browser_status(*endpoint);
  }
  // The flag object is shared with the session, so the reader notices a binding without touching
  // the session itself.
  if (state.target_bound->load()) return tool_result_text("Include this conversation's browser target on browser_status.", true);
  if (!state.control_path) return std::nullopt;
  auto endpoint = read_connection_record(*state.control_path, kProbeLimit);
  if (!endpoint) return std::nullopt;
  return answer_browser_status(*endpoint);
}

// Finds where to send a cancel: the request's own target, or else the current profile's connection
// record. When nothing is found no cancel is sent, but the callers have set the cancelled flag by
// then.
std::optional<BrowserEndpoint> endpoint_for(const ServerState& state, const std::optional<std::string>& browser) {
  if (browser) {
    auto endpoint = resolve_browser_target(*browser, kCancelLimit);
    if (!endpoint) return std::nullopt;
    return std::move(*endpoint);
  }
  if (!state.control_path) return std::nullopt;
  return read_connection_record(*state.control_path, kCancelLimit);
}

// Finds the request by the compact text of its id, so the number 7 and the text "7" are different
// keys. A notice for an id that is not pending is ignored.
void handle_cancel_notice(ServerState& state, const json& message) {
  const json* id = pointer(message, "/params/requestId");
  const std::string key = id ? base::dump_compact(*id) : "null";
  PendingEntry entry;
  {
    // The entry is copied so that the endpoint lookup runs without the lock, which the executor
    // needs to finish a request.
    std::lock_guard lock(state.pending.mutex);
    auto it = state.pending.entries.find(key);
    if (it == state.pending.entries.end()) return;
    entry = it->second;
  }
  // A repeated notice finds the flag already true and posts no second cancel.
  if (entry.cancelled->exchange(true)) return;
  if (auto endpoint = endpoint_for(state, entry.browser)) post_cancel(std::move(*endpoint), entry.token);
}

// Registers the request before queueing it. The executor may take it at once and erase its entry;
// an entry added after that would stay behind and block the id.
void admit(ServerState& state, QueuedRequest request, const std::optional<std::string>& browser) {
  auto& batch = request.context.batch;
  {
    std::lock_guard lock(state.pending.mutex);
    // The map also holds the executing request, so while one runs at most 31 more can wait.
    if (state.pending.entries.size() >= kMaxPendingRequests) {
      emit_mcp_response(state.output, batch, build_jsonrpc_error(request.id, -32000, "Browser queue full."));
      return;
    }
    state.pending.entries[request.id.key] = PendingEntry{request.context.token, request.context.cancelled, browser};
  }
  // Copied because `request` is moved into try_send, and a refusal still needs the id and the
  // batch.
  const RequestId id = request.id;
  auto keep_batch = batch;
  if (!state.queue.try_send(std::move(request))) {
    {
      // Without this the refused id would stay taken, and a retry would be rejected as a
      // duplicate.
      std::lock_guard lock(state.pending.mutex);
      state.pending.entries.erase(id.key);
    }
    emit_mcp_response(state.output, keep_batch,
                      build_jsonrpc_error(id, -32000, "Browser queue full. Retry after pending requests finish."));
  }
}

// Answers one message or hands it to the executor. It must agree with expected_answers on which
// messages get an answer, because the batch is created with that count.
void handle_message(ServerState& state, LineMessage& message, const std::shared_ptr<ResponseBatch>& batch) {
  if (auto error = check_jsonrpc_request(message.value, message.id)) {
    emit_mcp_response(state.output, batch, std::move(*error));
    return;
  }
  if (is_jsonrpc_response(message.value)) return;
  const std::string method = method_of(message.value);
  if (method == "notifications/cancelled") {
    handle_cancel_notice(state, message.value);
    return;
  }
  // A message without an id is a notification and gets no answer, not even an error for an unknown
  // method.
  if (!message.value.contains("id")) return;

  // The message is moved out here; the code below must read request.message.
  QueuedRequest request{std::move(message.value), message.id, {}};
  request.context.token = agent::new_agent_token();
  request.context.arrival = Clock::now();
  request.context.deadline = request_deadline(request.message);
  request.context.batch = batch;
  std::optional<std::string> browser;
  {
    // An id stays taken while its request is queued or running, and this check comes before ping
    // and tools/list, so they cannot reuse it either.
    std::lock_guard lock(state.pending.mutex);
    if (state.pending.entries.contains(request.id.key)) {
      emit_mcp_response(state.output, batch, build_jsonrpc_error(request.id, -32600, "Duplicate executing request ID"));
      return;
    }
  }
  // Only this thread adds entries, so the id stays free while the answers below are made without the lock.
  browser = browser_target_of(request.message);
  // Answered here so that a long tool call in the executor does not hold up a ping.
  if (method == "ping") {
    emit_mcp_response(state.output, batch, success_response(request.id, json::object()));
    return;
  }
  if (method == "tools/list") {
    emit_mcp_response(state.output, batch, success_response(request.id, json{{"tools", mcp_tool_list()}}));
    return;
  }
  if (method == "tools/call") {
    const json* name = pointer(request.message, "/params/name");
    // A "browser" that is no target counts as none here: the default browser's status, or the request to
    // name the target once the conversation has used one.
    if (name && name->is_string() && *name == "browser_status" && !check_tool_call_params(request.message)) {
      if (auto answer = status_shortcut(state, browser)) {
        emit_mcp_response(state.output, batch, success_response(request.id, *answer));
        return;
      }
    }
  }
  admit(state, std::move(request), browser);
}

// How many answers a batch line expects.
std::size_t expected_answers(const ParsedLine& line) {
  // Counts invalid messages, and valid ones with an id that are neither responses nor cancel
  // notices. A batch of a ping with id 1, a notification without an id and a cancel notice gives
  // 1.
  std::size_t count = 0;
  for (const LineMessage& m : line.messages) {
    if (check_jsonrpc_request(m.value, m.id)) {
      ++count;
    } else if (m.value.is_object() && m.value.contains("id") && !is_jsonrpc_response(m.value) &&
               method_of(m.value) != "notifications/cancelled") {
      ++count;
    }
  }
  return count;
}

// Returns the method's result, or fills protocol_error with a complete error response; the caller
// then ignores the returned null.
json run_method(McpSession& session, const QueuedRequest& request, std::optional<std::string>& protocol_error) {
  const std::string method = method_of(request.message);
  if (method == "ping") return json::object();
  if (method == "initialize") {
    const json* params = pointer(request.message, "/params");
    return initialize_result(session, params ? *params : json::object());
  }
  if (method == "tools/list") return json{{"tools", mcp_tool_list()}};
  if (method == "tools/call") {
    if (auto invalid = check_tool_call_params(request.message)) {
      protocol_error = build_jsonrpc_error(request.id, -32602, *invalid);
      return nullptr;
    }
    const json* name = pointer(request.message, "/params/name");
    const json* args = pointer(request.message, "/params/arguments");
    const json* client = pointer(request.message, "/params/_meta/quorvel~1client");
    if (client && client->is_string()) record_client_usage(session, client->get_ref<const std::string&>());
    return call_tool(session, name && name->is_string() ? name->get_ref<const std::string&>() : std::string_view(),
                     args && args->is_object() ? *args : json::object());
  }
  protocol_error = build_jsonrpc_error(request.id, -32601, "Method not found: " + method);
  return nullptr;
}

// Stores the number first, so that the executor can stop and run_mcp_server can end the process in
// order. If that takes longer than kSignalGrace, for example because a tool call does not return,
// this thread cleans up and exits itself. Signal 15 gives status 143.
[[noreturn]] void on_mcp_signal(ServerState& state, int signal) {
  received_signal.store(signal);
  cancel_inflight_requests(state);
  const auto until = std::chrono::steady_clock::now() + kSignalGrace;
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
  remove_lease();
  stop_headless_child_if_last();
  std::fflush(stdout);
  ::_exit(128 + signal);
}

}  // namespace

bool RequestQueue::try_send(QueuedRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (closed_ || items_.size() >= kMaxPendingRequests) return false;
    items_.push_back(std::move(request));
  }
  ready_.notify_one();
  return true;
}

// Requests already queued are still handed out; only new ones are refused from here on.
void RequestQueue::close_sending() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

// Queued requests come before the closed state, so the receiver drains the queue before it hears
// of the close. The condition also guards against spurious wake-ups.
RequestQueue::Poll RequestQueue::receive(QueuedRequest& out, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return !items_.empty() || closed_; });
  if (!items_.empty()) {
    out = std::move(items_.front());
    items_.pop_front();
    return Poll::got;
  }
  return closed_ ? Poll::closed : Poll::empty;
}

// Clamps whole numbers from 0 up: 0 gives 1, 250 stays 250, 500000 gives 180000. A negative
// number, a fraction or a text gives the maximum.
std::chrono::milliseconds request_deadline(const json& message) {
  const json* v = pointer(message, "/params/_meta/quorvel~1deadlineMs");
  if (!v) return kMaxDeadline;
  uint64_t ms = 0;
  // Unsigned values are read first, because one above the int64_t range would be misread by the
  // signed branch.
  if (v->is_number_unsigned()) {
    ms = v->get<uint64_t>();
  } else if (v->is_number_integer() && v->get<int64_t>() >= 0) {
    ms = static_cast<uint64_t>(v->get<int64_t>());
  } else {
    return kMaxDeadline;
  }
  ms = std::clamp<uint64_t>(ms, 1, static_cast<uint64_t>(kMaxDeadline.count()));
  return std::chrono::milliseconds(ms);
}

namespace {
// Cancels still on their way; the exit waits for them up to their own time limit.
std::atomic<int> cancels_in_flight{0};

// Gives detached cancel threads time to finish, since _exit would cut them off. The limit keeps an
// unresponsive browser from holding up the exit.
void wait_for_cancels() {
  const auto until = std::chrono::steady_clock::now() + kCancelLimit + std::chrono::milliseconds(200);
  while (cancels_in_flight.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}
}  // namespace

void post_cancel(BrowserEndpoint endpoint, std::string token) {
  // Counted before the thread starts, so wait_for_cancels cannot see zero while a cancel is about
  // to run.
  cancels_in_flight.fetch_add(1);
  try {
    std::thread([endpoint = std::move(endpoint), token = std::move(token)] {
      (void)call_control_api(endpoint, "cancel", json{{"request_id", token}});
      cancels_in_flight.fetch_sub(1);
    }).detach();
  } catch (const std::system_error&) {
    // Cancels are best effort: one that cannot start is skipped.
    cancels_in_flight.fetch_sub(1);
  }
}

void cancel_inflight_requests(ServerState& state) {
  // Set before the entries are marked, so the executor reports the requests still queued as closed
  // rather than as cancelled.
  state.session_closed.store(true);
  std::vector<PendingEntry> copies;
  {
    std::lock_guard lock(state.pending.mutex);
    for (auto& [key, entry] : state.pending.entries) {
      entry.cancelled->store(true);
      copies.push_back(entry);
    }
  }
  for (PendingEntry& entry : copies) {
    if (auto endpoint = endpoint_for(state, entry.browser)) post_cancel(std::move(*endpoint), entry.token);
  }
}

void read_mcp_requests(ServerState& state, int fd) {
  LineReader reader(fd);
  for (;;) {
    auto next = reader.next();
    if (std::holds_alternative<LineReader::End>(next)) break;
    if (std::holds_alternative<LineReader::TooLarge>(next)) {
      state.output.write_line(build_jsonrpc_error({}, -32700, "Parse error: message too large"));
      continue;
    }
    ParsedLine line = parse_mcp_line(std::get<std::string>(next));
    if (line.error) {
      state.output.write_line(*line.error);
      continue;
    }
    if (line.messages.empty()) continue;
    std::shared_ptr<ResponseBatch> batch;
    if (line.batch) {
      const std::size_t expected = expected_answers(line);
      // With no answer to collect there is no ResponseBatch, but the messages are still handled so
      // that cancel notices take effect.
      if (expected == 0) {
        for (LineMessage& m : line.messages) handle_message(state, m, nullptr);
        continue;
      }
      batch = std::make_shared<ResponseBatch>(expected);
    }
    for (LineMessage& m : line.messages) handle_message(state, m, batch);
  }
  // The flag must be set before the queue closes: the executor still drains the queue, and would
  // otherwise run what is left in it.
  cancel_inflight_requests(state);
  state.queue.close_sending();
}

base::Status run_executor(ServerState& state, McpSession& session) {
  for (;;) {
    QueuedRequest request;
    // The limited wait lets the executor notice a signal while no requests arrive.
    RequestQueue::Poll poll = state.queue.receive(request, kExecutorPoll);
    if (poll == RequestQueue::Poll::closed) return {};
    if (poll == RequestQueue::Poll::empty) {
      if (received_signal.load() != 0) return {};
      continue;
    }
    std::string response;
    if (state.session_closed.load()) {
      response = build_jsonrpc_error(request.id, -32000, "Session closed before execution");
    } else if (request.context.is_cancelled() || request.context.expired()) {
      response = build_jsonrpc_error(request.id, -32000, "Request cancelled or deadline exceeded before execution");
    } else {
      // Set for the length of the call and cleared afterwards, so that later work on the session
      // does not pick up an old token or deadline.
      session.current_request = request.context;
      std::optional<std::string> protocol_error;
      json result = run_method(session, request, protocol_error);
      session.current_request.reset();
      response = protocol_error ? std::move(*protocol_error) : success_response(request.id, result);
    }
    {
      // Erased before the answer is written: a client may reuse the id as soon as it reads the
      // answer, and would otherwise get the duplicate error.
      std::lock_guard lock(state.pending.mutex);
      state.pending.entries.erase(request.id.key);
    }
    if (!emit_mcp_response(state.output, request.context.batch, std::move(response)))
      return base::fail(base::Error("writing standard output", {base::errno_text(errno)}));
  }
}

base::Status run_mcp_server(std::span<const std::string> launch_options) {
  // A client that has gone away makes the next write fail instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<McpSession> session = new_session_identity({launch_options.begin(), launch_options.end()});
  // The signal thread may still use the state while the process ends; it is never freed.
  auto* state = new ServerState();
  state->target_bound = session->target_bound;
  // Without a profile folder the path stays empty, and status shortcuts and cancels work only for
  // requests that name a target.
  if (auto profile = app::current_profile_dir()) state->control_path = *profile / agent::kControlFileName;
  app::install_signal_handlers([state](int signal) { on_mcp_signal(*state, signal); });
  // Detached because a read of standard input may never return, and joining the thread would then
  // hang the exit.
  std::thread([state] { read_mcp_requests(*state, STDIN_FILENO); }).detach();

  base::Status result = run_executor(*state, *session);
  disconnect_sessions(std::move(session));
  remove_lease();
  stop_headless_child_if_last();
  wait_for_cancels();
  std::fflush(stdout);
  // A signal decides the status even when a write failed as well: signal 2 gives 130.
  if (int signal = received_signal.load(); signal != 0) ::_exit(128 + signal);
  // The reader may still be blocked on standard input and cancel threads may still run: the process ends
  // here, without running static destructors under them.
  if (!result) {
    std::string line = "error: " + result.error().to_string() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  std::fflush(stderr);
  ::_exit(result ? 0 : 1);
}

}  // namespace quorvel::mcp
