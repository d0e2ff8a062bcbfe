/*
 * Takes one control request from its envelope to its answer on the calling thread, reaching the
 * main thread by round trips through `ui`. A request is registered, tied to a session where its
 * operation uses one, given a tab and that tab's lock, run, wrapped as "ok" with "result" or
 * "error", and released from the registry. A `done` flag carries the outcome of an early stage
 * past the later ones, so refusals share the closing steps with successes. The tab locks sit in a
 * process-wide table, while the viewport lock belongs to the dispatcher.
 */
#include "agent/dispatch.h"

#include <algorithm>
#include <array>

#include "agent/commands.h"
#include "agent/peer.h"
#include "agent/scripts.h"
#include "base/instance.h"
#include "base/time.h"

namespace quorvel::agent {
namespace {

// The pointer refers into `body`, so it must not be used once that member has been replaced or
// erased.
const base::json* member(const base::json& body, std::string_view name) {
  auto it = body.find(name);
  return it == body.end() ? nullptr : &*it;
}

// The unsigned test comes first so that a number above the int64_t range is not read as signed. 0
// and 7 pass; -1, 7.0, "7" and a missing member do not.
bool is_tab_number(const base::json* v) {
  return v && v->is_number_integer() && (v->is_number_unsigned() || v->get<int64_t>() >= 0);
}

bool is_absent_or_null(const base::json* v) { return !v || v->is_null(); }

}  // namespace

// "discovery" must be the boolean true. For "instances", a missing or non-string "action" counts
// as "list", while {"discovery": true, "action": "open"} is an ordinary request that goes through
// registration of its controller.
bool is_discovery_request(std::string_view op, const base::json& body) {
  const base::json* discovery = member(body, "discovery");
  if (!discovery || *discovery != true) return false;
  if (op == "tabs") return true;
  if (op != "instances") return false;
  const base::json* action = member(body, "action");
  return !action || !action->is_string() || *action == "list";
}

// Decides who gets a default tab, the tab lock and the waking of a resting tab. The array size is
// written out: raising it without adding a name leaves an empty entry, which an empty `op` would
// match.
bool op_targets_tab(std::string_view op) {
  static constexpr std::array<std::string_view, 21> kOps = {
      "back",   "text",     "type",     "batch",    "close",    "click",    "hover",
      "press",  "report",   "design",   "reload",   "select",   "forward",  "activate",
      "evaluate", "navigate", "snapshot", "wait_for", "viewport", "run_script", "screenshot"};
  for (auto o : kOps) {
    if (o == op) return true;
  }
  return false;
}

base::json default_controller() { return base::json{{"client", "Control API"}, {"transport", "API"}}; }

// The "connection" text is fixed, so two clients that both end up here cannot be told apart by it.
base::json unidentified_identity() {
  return base::json{{"connection", "unidentified-control-client"},
                    {"provider", "Unidentified automation"},
                    {"session_id", nullptr},
                    {"title", "Control API client"},
                    {"url", nullptr}};
}

namespace {

// Allocated once and not freed, so a thread still running while the process's statics are
// destroyed finds it intact. The same holds for the table below.
std::mutex& tab_lock_table_mutex() {
  static std::mutex* table_mutex = new std::mutex;
  return *table_mutex;
}

// Access it with tab_lock_table_mutex() held. The weak pointers leave ownership with the
// operations, so a lock dies with its last user.
std::unordered_map<uint64_t, std::weak_ptr<std::mutex>>& tab_lock_table() {
  static auto* table = new std::unordered_map<uint64_t, std::weak_ptr<std::mutex>>;
  return *table;
}

}  // namespace

// Returns the mutex unlocked; the caller locks it and keeps the pointer for as long as it does.
// Concurrent callers for one tab get the same mutex while either pointer lives. Entries of
// finished operations are swept on each call, which keeps the table from growing with every tab
// ever used.
std::shared_ptr<std::mutex> tab_operation_lock(uint64_t tab) {
  std::lock_guard lock(tab_lock_table_mutex());
  auto& table = tab_lock_table();
  std::erase_if(table, [](const auto& e) { return e.second.expired(); });
  if (auto it = table.find(tab); it != table.end()) {
    // An owner can drop its pointer without the table's mutex, so an entry may expire even after
    // the sweep; a new mutex then replaces it.
    if (auto alive = it->second.lock()) return alive;
  }
  auto made = std::make_shared<std::mutex>();
  table[tab] = made;
  return made;
}

// Tests whether someone still owns the mutex, not whether it is locked. In answer_request the
// pointer lives until the function returns, so this can stay true shortly after the unlock.
bool tab_operation_running(uint64_t tab) {
  std::lock_guard lock(tab_lock_table_mutex());
  auto& table = tab_lock_table();
  auto it = table.find(tab);
  return it != table.end() && !it->second.expired();
}

Dispatcher::Dispatcher(std::shared_ptr<AgentHost> host, CommandRunner runner, RequestRegistry& registry)
    : host_(std::move(host)), runner_(std::move(runner)), registry_(registry) {}

CommandResult Dispatcher::ui(std::string op, base::json args) {
  CommandResult result = ui_call(*host_, runner_, std::move(op), std::move(args));
  // The engine's word for a script whose document went away before it answered.
  if (!result && result.error().find("no longer reachable") != std::string::npos) {
    return std::unexpected(std::string(
        "The page changed while the call ran (it navigated, reloaded or removed the frame asked); take a new snapshot."));
  }
  return result;
}

void Dispatcher::post_agent_command(std::string op, base::json args) {
  // Read here because the job is posted with instance 0 and has to enter the caller's instance
  // itself. Host and runner are copied so that the job does not depend on the dispatcher still
  // existing.
  const uint64_t instance = base::current_instance_id();
  auto host = host_;
  auto runner = runner_;
  host_->post_to_main(0, [host, runner, instance, op = std::move(op), args = std::move(args)]() mutable {
    auto [reply, receiver] = base::make_channel<CommandResult>();
    auto shared_args = std::make_shared<base::json>(std::move(args));
    // The body refers to `op` and `reply` on this job's stack, so it must run before
    // run_in_instance returns. An answer sent to the channel is not read.
    host->run_in_instance(instance, [&, shared_args] {
      base::CurrentInstanceScope scope(instance);
      runner(instance, op, std::move(*shared_args), std::move(reply));
    });
  });
}

base::json Dispatcher::answer_for(ControlRequest& request) {
  ControlAnswer answer = answer_request(request);
  return answer.text.empty() ? std::move(answer.value) : base::json::parse(answer.text);
}

namespace {

// The compact text of the answer envelope with "snapshot": `outline` (a checked JSON string) added as the
// last member of its result.
std::string with_outline(const base::json& answer, std::string_view outline) {
  std::string text = answer.dump(-1, ' ', false, base::json::error_handler_t::replace);
  // The text ends with the result's closing brace and the envelope's.
  if (text.size() < 3 || !text.ends_with("}}")) return text;
  // Looks at the character before the two closing braces. In {"ok":true,"result":{}} it is '{', so
  // no comma is needed; after {"timing":{"browser_ms":5}} it is '}', so one is.
  const bool empty = text[text.size() - 3] == '{';
  text.resize(text.size() - 2);
  // 14 is the 12 characters of the member name with its comma, quotes and colon, plus the two
  // braces put back.
  text.reserve(text.size() + outline.size() + 14);
  text.append(empty ? "\"snapshot\":" : ",\"snapshot\":").append(outline).append("}}");
  return text;
}

}  // namespace

// Once registration has succeeded, every return must release `registered->key`; the two early
// returns below do so themselves.
ControlAnswer Dispatcher::answer_request(ControlRequest& request) {
  const std::string& op = request.operation;
  base::json& body = request.body;
  // Handled before registration, so a cancel needs no registration or lock of its own. An unknown,
  // missing or non-string id is still "ok", with "cancelled" false.
  if (op == "cancel") {
    const base::json* id = member(body, "request_id");
    bool cancelled = id && id->is_string() && registry_.cancel(id->get<std::string>());
    return {base::json{{"ok", true}, {"result", {{"cancelled", cancelled}}}}, {}};
  }
  const base::json* tab_member = member(body, "tab");
  auto registered = registry_.register_request(member(body, "_request_id"), member(body, "_deadline_ms"), op,
                                               tab_member ? *tab_member : base::json(nullptr));
  if (!registered) return {base::json{{"ok", false}, {"error", registered.error()}}, {}};
  const int64_t started = base::monotonic_ms();
  const std::string request_id = registered->request_id;

  const bool discovery = is_discovery_request(op, body);
  const bool uses_session = !discovery && op != "tabs" && op != "status" && op != "instances" &&
                            op != "controller" && op != "session.disconnect";
  base::json identity;
  CommandResult result;
  bool done = false;
  if (uses_session) {
    // The identity comes from the first source that applies: the envelope, the `peer_identity`
    // hook, the peer's socket, then the fixed unidentified record.
    if (const base::json* s = member(body, "_session")) {
      identity = *s;
    } else {
      if (peer_identity) {
        identity = peer_identity(request);
      } else if (request.peer && request.socket >= 0) {
        identity = peer_session_identity(request.socket, *request.peer);
      } else {
        identity = unidentified_identity();
      }
    }
    const base::json* controller = member(body, "_controller");
    const base::json* task = member(body, "_task_connection");
    base::json begin{{"controller", controller ? *controller : default_controller()},
                     {"identity", identity},
                     {"operation", op},
                     {"request", request_id},
                     {"tab", tab_member ? *tab_member : base::json(nullptr)},
                     {"task_connection", task ? *task : base::json(nullptr)}};
    auto begun = ui("session.begin", std::move(begin));
    if (!begun) {
      registry_.release(registered->key);
      base::json connection = identity.is_object() && identity.contains("connection") ? identity["connection"]
                                                                                         : base::json(nullptr);
      // A refused begin still posts the finish for its request id, as a completed request does.
      post_agent_command("session.finish", base::json{{"connection", connection}, {"request", request_id}});
      return {base::json{{"ok", false}, {"error", begun.error()}}, {}};
    }
    // A tab the request names wins, then the session's tab, then the one "load_state" gives
    // further down.
    if (op_targets_tab(op) && is_absent_or_null(member(body, "tab")) && begun->is_object() &&
        is_tab_number(member(*begun, "tab"))) {
      body["tab"] = (*begun)["tab"];
    }
  }

  // The order of declaration matters: locals are destroyed in reverse, so the guard unlocks before
  // the last pointer to its mutex can go.
  std::unique_lock<std::mutex> viewport_guard;
  std::shared_ptr<std::mutex> tab_lock;
  std::unique_lock<std::mutex> tab_guard;
  if (discovery) {
    result = ui(op, body);
    done = true;
  } else if (op == "session.disconnect") {
    result = ui("session.disconnect", body);
    done = true;
  }
  if (!done && op == "viewport") {
    // Both locks are only tried, so a second request is refused at once instead of waiting, and
    // the two cannot deadlock.
    viewport_guard = std::unique_lock(viewport_lock_, std::try_to_lock);
    if (!viewport_guard.owns_lock()) {
      result = std::unexpected(std::string(kViewportBusyMessage));
      done = true;
    }
  }
  if (!done && op_targets_tab(op)) {
    if (is_absent_or_null(member(body, "tab"))) {
      auto state = ui("load_state", base::json::object());
      if (!state) {
        result = std::unexpected(state.error());
        done = true;
      } else if (state->is_object() && state->contains("tab")) {
        body["tab"] = (*state)["tab"];
      }
    }
    // "wait_for" takes no tab lock, so other operations can work on the tab while it waits. For
    // the rest, a tab still missing after "load_state" ends in the tab number error.
    if (!done && op != "wait_for") {
      const base::json* tab = member(body, "tab");
      if (!is_tab_number(tab)) {
        result = std::unexpected(std::string(kTabNumberMessage));
        done = true;
      } else {
        tab_lock = tab_operation_lock(tab->get<uint64_t>());
        tab_guard = std::unique_lock(*tab_lock, std::try_to_lock);
        if (!tab_guard.owns_lock()) {
          result = std::unexpected(std::string(kTabBusyMessage));
          done = true;
        }
      }
    }
  }
  // By now this leaves "tabs" and "instances" outside discovery, which have no session to record
  // their controller.
  if (!done && !uses_session && op != "status" && op != "controller") {
    const base::json* controller = member(body, "_controller");
    auto recorded = ui("controller", controller ? *controller : default_controller());
    if (!recorded) {
      result = std::unexpected(recorded.error());
      done = true;
    }
  }
  if (!done && op == "status") {
    // Asked for often: the record is written as text, with no value built and then dumped.
    auto facts = ui(op, body);
    if (facts) {
      std::string text = R"({"ok":true,"result":)";
      append_status_record(text, *facts, *host_, registry_, base::monotonic_ms() - started);
      text.push_back('}');
      registry_.release(registered->key);
      return {nullptr, std::move(text)};
    }
    result = std::unexpected(facts.error());
    done = true;
  }
  // An operation on a page finds it awake; navigations, closing and activation take a resting tab as it is.
  static constexpr std::string_view kTakenAsItIs[] = {"back", "forward", "reload", "navigate", "close", "activate"};
  if (!done && op_targets_tab(op) &&
      std::find(std::begin(kTakenAsItIs), std::end(kTakenAsItIs), op) == std::end(kTakenAsItIs)) {
    if (auto woke = wake_resting_tab(body); !woke) {
      result = std::unexpected(woke.error());
      done = true;
    }
  }
  if (!done) result = op == "snapshot" ? run_snapshot(body, true) : run_page_op(op, body);
  // Unlocked before the answer is built, so the next request for the tab need not wait for that.
  // The ownership test is needed because unlocking a guard that holds nothing throws.
  if (tab_guard.owns_lock()) tab_guard.unlock();
  if (viewport_guard.owns_lock()) viewport_guard.unlock();

  base::json answer;
  // A snapshot's outline arrives as the page's JSON string, checked when it was taken, and goes into the
  // answer's text unparsed. Only a snapshot's: another op's result may carry any member a page chose.
  std::string outline;
  if (op == "snapshot" && result && result->is_object()) {
    if (auto it = result->find(std::string(kSplitOutlineKey)); it != result->end()) {
      if (it->is_string()) outline = std::move(it->get_ref<std::string&>());
      // Removed even when it is not a string, so the internal key does not reach the client.
      result->erase(it);
    }
  }
  if (result) {
    // Errors and results that are not objects carry no timing. The time runs from registration, so
    // it includes the session round trip and any waking of the tab.
    if (result->is_object()) (*result)["timing"] = base::json{{"browser_ms", base::monotonic_ms() - started}};
    answer = base::json::object();
    answer.emplace("ok", true);
    answer.emplace("result", std::move(*result));
  } else {
    answer = base::json{{"ok", false}, {"error", result.error()}};
  }
  registry_.release(registered->key);

  if (uses_session) {
    base::json connection = identity.is_object() && identity.contains("connection") ? identity["connection"]
                                                                                       : base::json(nullptr);
    base::json tab = nullptr;
    if (result && result->is_object() && result->contains("tab")) tab = (*result)["tab"];
    post_agent_command("session.finish",
                       base::json{{"connection", connection}, {"request", request_id}, {"tab", tab}});
  } else if (!discovery && op != "status") {
    post_agent_command("activity", base::json::object());
  }
  if (!outline.empty()) return {nullptr, with_outline(answer, outline)};
  return {std::move(answer), {}};
}

// A failed operation is also sent with status 200; the client learns of it from "ok": false.
IoResult<bool> Dispatcher::handle_control_request(AnswerSocket& answer, ControlRequest& request) {
  ControlAnswer value = answer_request(request);
  if (!value.text.empty()) return answer.write_text(200, value.text, request.keep_alive);
  return answer.write(200, value.value, request.keep_alive);
}

}  // namespace quorvel::agent
