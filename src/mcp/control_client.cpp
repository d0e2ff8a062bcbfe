/*
 * Carries operations to a browser's control service. forward_page_op settles the tab, adds the
 * session's envelope, makes sure there is an endpoint, sends through call_control_api and, on
 * success, has update_bookkeeping record opened, closed and selected tabs. The kind of failure
 * steers the rest: a refusal ends the call and keeps the endpoint, while any other failed send
 * drops it, so the next round or call looks the browser up again. If the browser found then has a
 * different token, the session's memory of the old one is cleared.
 */
#include "mcp/control_client.h"

#include <algorithm>
#include <array>

#include "agent/peer.h"
#include "base/strings.h"
#include "mcp/autostart.h"

namespace quorvel::mcp {
namespace {

using base::json;

// Signed values count from zero up, so a 7 held as a signed integer passes, while -1, 7.0 and "7"
// do not.
bool is_tab_number(const json& v) { return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0); }

bool one_of(std::string_view op, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), op) != names.end();
}

void update_bookkeeping(McpSession& session, std::string_view op, const json& body, const json& result) {
  if (op == "open" && result.is_object()) {
    if (auto tab = result.find("tab"); tab != result.end() && is_tab_number(*tab)) session.task_tabs.insert(tab->get<uint64_t>());
  }
  // Read for every operation, ahead of the early return below, so tabs reported by a reading
  // operation are registered as well.
  if (result.is_object()) {
    if (auto opened = result.find("opened_tabs"); opened != result.end() && opened->is_array()) {
      for (const json& t : *opened)
        if (is_tab_number(t)) session.task_tabs.insert(t.get<uint64_t>());
    }
  }
  // These leave the selection alone, even when their body names a tab.
  if (one_of(op, {"tabs", "status", "viewport", "controller"})) return;
  if (op == "close") {
    if (!result.is_object()) return;
    auto closed = result.find("closed");
    if (closed == result.end() || !is_tab_number(*closed)) return;
    const uint64_t tab = closed->get<uint64_t>();
    session.task_tabs.erase(tab);
    if (!session.bound_target && session.selected_tab == tab) session.selected_tab.reset();
    return;
  }
  // The tab just acted on becomes the default for later operations that name none. An open selects
  // the tab it created only if its body carried no tab number.
  if (auto tab = body.find("tab"); tab != body.end() && is_tab_number(*tab)) {
    session.selected_tab = tab->get<uint64_t>();
  } else if (op == "open" && result.is_object()) {
    if (auto t = result.find("tab"); t != result.end() && is_tab_number(*t)) session.selected_tab = t->get<uint64_t>();
  }
}

// Operations that only read: sent again once after a lost connection to the profile's browser.
constexpr std::array<std::string_view, 8> kRetriedOperations = {"tabs",     "text",     "status",     "report",
                                                                "snapshot", "wait_for", "controller", "screenshot"};

}  // namespace

std::expected<json, ControlError> call_control_api(const BrowserEndpoint& endpoint, std::string_view operation,
                                                   const json& body) {
  json sent = body;
  if (endpoint.window) sent["_window"] = *endpoint.window;
  const std::string address = endpoint.url + "/v1/" + std::string(operation);
  auto request = app::send_checked_request(*endpoint.client, address);
  if (!request) return std::unexpected(ControlError{false, request.error().message()});
  request->header("Authorization", "Bearer " + endpoint.token).header("Content-Type", "application/json");
  request->max_response_bytes(kMaxReplyBytes);
  // With a pid of 0 there is no process to compare with, and the request goes out without this
  // check.
  if (const uint32_t pid = endpoint.pid) {
    request->check_server([pid](uint16_t port) { return agent::process_listens_on_loopback(pid, port); });
  }
  auto reply = request->send(base::dump_compact(sent));
  if (!reply) {
    return std::unexpected(ControlError{false, reply.error().to_string(), app::is_http_timeout(reply.error()),
                                        app::is_http_server_refused(reply.error())});
  }
  // A reply that is not JSON is not marked as refused, so forward_page_op handles it like a lost
  // connection. Valid JSON without a true "ok" is a refusal.
  auto value = base::parse_json(reply->body);
  if (!value) return std::unexpected(ControlError{false, value.error().to_string()});
  if (value->is_object()) {
    if (auto ok = value->find("ok"); ok != value->end() && ok->is_boolean() && ok->get<bool>()) {
      auto result = value->find("result");
      return result == value->end() ? json(nullptr) : *result;
    }
    if (auto error = value->find("error"); error != value->end() && error->is_string())
      return std::unexpected(ControlError{true, error->get<std::string>()});
  }
  return std::unexpected(ControlError{true, "The browser refused the request."});
}

bool note_browser_token(McpSession& session, const std::string& token) {
  // The first token a session sees is not a change, so nothing is cleared then.
  const bool changed = session.last_token && *session.last_token != token;
  session.last_token = token;
  if (changed) {
    session.task_tabs.clear();
    session.task_instances.clear();
    session.snapshot_memory.clear();
    session.selected_tab.reset();
  }
  return changed;
}

std::expected<json, std::string> forward_page_op(McpSession& session, std::string_view op, const json& input) {
  json body = input.is_object() ? input : json::object();
  if (!one_of(op, {"tabs", "open", "instances", "status", "controller"})) {
    auto tab = body.find("tab");
    if (tab == body.end() || tab->is_null()) {
      if (session.selected_tab) {
        body["tab"] = *session.selected_tab;
      } else if (op == "navigate") {
        body["background"] = true;
        return forward_page_op(session, "open", body);
      } else {
        // Asks the browser for its active tab. This inner call may itself find or start the
        // browser, and the answer is stored as the selection, so later calls need not ask again.
        auto status = forward_page_op(session, "status", json::object());
        if (!status) return status;
        const json* active = status->is_object() && status->contains("active_tab") ? &(*status)["active_tab"] : nullptr;
        if (!active || !is_tab_number(*active)) return std::unexpected(std::string("No tab is open. Open or select one first."));
        session.selected_tab = active->get<uint64_t>();
        body["tab"] = *session.selected_tab;
      }
    }
  }
  // Counts the tabs registered to this session, not all open tabs. With a budget of 10, an open
  // passes at 9 registered tabs and is refused at 10.
  if (op == "open" && session.task_tabs.size() >= session.tab_budget) {
    return std::unexpected("This session reached its " + std::to_string(session.tab_budget) +
                           "-tab resource budget. Close temporary tabs or raise browser_resource_budget explicitly.");
  }
  // Checked here so that a cancelled or expired request does not start a browser, and again before
  // each send, because finding one takes time.
  if (const auto& request = session.current_request) {
    if (request->is_cancelled())
      return std::unexpected(std::string("Request cancelled. Inspect the page before retrying a started action."));
    if (request->expired()) return std::unexpected(std::string("Request deadline exceeded"));
    body["_request_id"] = request->token;
    body["_deadline_ms"] = request->time_left().count();
  }
  // Written after the input was copied, so fields of the same names in the input are overwritten
  // by the session's own.
  body["_controller"] = session.controller;
  body["_session"] = session.identity.to_json();
  body["_task_connection"] = session.task_connection;

  // Limits the loop to two rounds: both ways back to the top need this to be false and set it to
  // true.
  bool retried = false;
  for (;;) {
    if (!session.endpoint) {
      std::expected<BrowserEndpoint, std::string> found =
          session.bound_target ? resolve_browser_target(*session.bound_target, kToolCallLimit)
                               : launch_agent_browser(session.launch_options, retried);
      if (!found) return std::unexpected(found.error());
      const bool changed = note_browser_token(session, found->token);
      session.endpoint = std::move(*found);
      // The body may already hold a tab number of the old browser, which could mean another tab in
      // the new one, so the call stops here. The endpoint and token are stored by now, so the next
      // call goes to the new browser without this error.
      if (changed && op != "instances") return std::unexpected(std::string("The browser restarted. Open or select a tab again."));
    }
    if (const auto& request = session.current_request) {
      if (request->is_cancelled()) return std::unexpected(std::string("Request cancelled before dispatch."));
      if (request->expired()) return std::unexpected(std::string("Request deadline exceeded before dispatch."));
      // Replaces the value set before the loop: with 30 s left then and 4 s spent starting a
      // browser, 26 s are sent.
      body["_deadline_ms"] = request->time_left().count();
    }
    auto result = call_control_api(*session.endpoint, op, body);
    if (result) {
      update_bookkeeping(session, op, body, *result);
      return std::move(*result);
    }
    if (result.error().refused) return std::unexpected(result.error().message);
    session.endpoint.reset();
    // The browser ended and its port is another program's now: nothing was sent, so any call may go to the
    // browser found or started next.
    if (result.error().not_sent && !retried && !session.bound_target) {
      retried = true;
      continue;
    }
    const std::string name(op);
    // A bound session belongs to one particular window, so it gets neither a retry nor another
    // browser, even for reading operations.
    if (session.bound_target) {
      return std::unexpected("This browser window is unavailable during " + name +
                             ". The action may have completed. Reopen the same window or copy a new connection prompt; "
                             "no replacement was started.");
    }
    const bool retriable = std::find(kRetriedOperations.begin(), kRetriedOperations.end(), op) != kRetriedOperations.end();
    // An operation that changes something may have taken effect before the connection broke, and
    // sending it again could do it twice.
    if (!retriable) {
      return std::unexpected("Lost the connection during " + name + ": " + result.error().message +
                             ". The operation may have completed; inspect the tab before retrying.");
    }
    if (retried) return std::unexpected("Lost the connection to Quorvel: " + result.error().message);
    retried = true;
  }
}

}  // namespace quorvel::mcp
