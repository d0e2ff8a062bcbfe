/*
 * Implements the tools that change or report a session's own state: its identity, controller
 * record, tab budget and browser instances. Each tool checks its arguments before it changes the
 * session. All but the budget tool then pass an operation to the browser through forward_page_op
 * and turn a failure there into the tool's error. What they store is used by later calls, such as
 * the task tabs that the budget tool counts.
 */
#include "mcp/session_tools.h"

#include "app/http_client.h"
#include "base/utf8.h"
#include "mcp/control_client.h"
#include "mcp/json_read.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::mcp {
namespace {

using base::json;

// Covers 0 to 31 and 127 to 159, so the delete character and the control range above it are
// included.
bool is_control_code_point(char32_t cp) { return cp <= 31 || (cp >= 127 && cp <= 159); }

// Two optional texts differ when one is absent or their bytes differ.
bool differs(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a != b; }

}  // namespace

// The encoding is checked first because the loop decodes without checking. Control characters are
// refused anywhere, so a name ending in a line break fails even though trimming would remove it.
// The length counts characters, not bytes, after trimming; a name of blanks alone has length 0 and
// is refused.
bool is_instance_name(std::string_view name) {
  if (!base::is_valid_utf8(name)) return false;
  for (std::size_t at = 0; at < name.size();) {
    const auto c = base::decode_utf8(name, at);
    if (is_control_code_point(c.cp)) return false;
    at += c.len;
  }
  const std::size_t chars = text::char_count(text::trim_white_space(name));
  return chars >= 1 && chars <= kMaxInstanceNameChars;
}

ToolAnswer run_session_tool(McpSession& session, const json& args) {
  if (const json* status = member(args, "status"); status && *status != "running")
    return std::unexpected(std::string("Finish tasks through browser_session at the task boundary."));
  // Changes are made on a copy, so a refused argument leaves the current identity as it was.
  agent::Identity next = session.identity;
  const json* provider = member(args, "provider");
  if (!provider || !provider->is_string()) return std::unexpected(std::string("provider is required"));
  if (*provider != "Claude" && *provider != "Codex") return std::unexpected(std::string("provider must be Codex or Claude"));
  next.provider = provider->get<std::string>();
  const json* title = member(args, "title");
  if (!title || !title->is_string()) return std::unexpected(std::string("title is required"));
  next.title = title->get<std::string>();
  const json* session_id = member(args, "session_id");
  if (!session_id || !session_id->is_string() || session_id->get_ref<const std::string&>().empty())
    return std::unexpected(std::string("session_id is required"));
  next.session_id = session_id->get<std::string>();
  next.url = optional_text(args, "url");
  // A Codex session without a link gets its thread link, only when the link check accepts it: a session id
  // that no thread link can carry is sent without one rather than refused for a link nobody gave.
  if (next.provider == "Codex" && !next.url) next.url = codex_thread_link(*next.session_id);
  if (auto problem = agent::validate_identity(next)) return std::unexpected(*problem);
  // Another session id or provider means another task: its tabs and instances are no longer this
  // task's, and the task connection returns to the connection's own id. A call that changes just
  // the title keeps them. The comparison must come before the new identity replaces the old one.
  if (differs(next.session_id, session.identity.session_id) || next.provider != session.identity.provider) {
    session.task_tabs.clear();
    session.task_instances.clear();
    session.task_connection = session.identity.connection;
  }
  session.identity = std::move(next);
  // The new identity is already stored here, so it stays in place even when this call fails.
  auto status = forward_page_op(session, "status", json::object());
  if (!status) return std::unexpected(status.error());
  return std::vector<json>{text_content("Session shown in the browser's agent bar.")};
}

ToolAnswer run_set_controller_tool(McpSession& session, const json& args) {
  json record = session.controller.is_object() ? session.controller : json::object();
  bool changed = false;
  for (const char* key : {"client", "model", "provider"}) {
    // An absent member compares as null, so giving null for a member the record lacks is no
    // change.
    const json* given = member(args, key);
    if (given && member_or_null(record, key) != *given) changed = true;
  }
  // Usage belongs to the client, model and provider it was reported for. It is erased before the
  // merge, so a usage given in the same call survives: a new model alone drops the old usage, a
  // new model with usage stores the new one.
  if (changed) record.erase("usage");
  for (const char* key : {"client", "model", "provider", "usage"}) {
    if (const json* given = member(args, key)) record[key] = *given;
  }
  auto result = forward_page_op(session, "controller", record);
  if (!result) return std::unexpected(result.error());
  // The record stays an object: later reports read and change its members.
  session.controller = result->is_object() ? *result : record;
  // Set only after the browser took the record; from then on record_client_usage no longer
  // replaces this session's client name.
  if (member(args, "client")) session.controller_client_fixed = true;
  return std::vector<json>{text_content("Controller reported: " + base::dump_compact(*result))};
}

ToolAnswer run_resource_budget_tool(McpSession& session, const json& args) {
  // Without max_tabs the call only reports the budget. The number check comes first, so the
  // conversions after it work on a valid tab number.
  if (const json* max_tabs = member(args, "max_tabs")) {
    if (!is_tab_number(*max_tabs) || max_tabs->get<uint64_t>() < 1 || max_tabs->get<uint64_t>() > kMaxTabBudget)
      return std::unexpected(std::string("max_tabs must be 1 to 128"));
    session.tab_budget = max_tabs->get<uint64_t>();
  }
  return std::vector<json>{text_content(base::dump_compact(
      json{{"max_tabs", session.tab_budget},
           {"owned_tabs", session.task_tabs.size()},
           {"policy", "No existing tabs are closed automatically. Close temporary tabs with browser_cleanup."}}))};
}

ToolAnswer run_instances_tool(McpSession& session, const json& args) {
  const json* action_member = member(args, "action");
  // A missing action, or one that is not text, counts as "list".
  const std::string action =
      action_member && action_member->is_string() ? action_member->get<std::string>() : std::string("list");
  if (action == "create") {
    const json* name = member(args, "name");
    if (!name || !name->is_string() || !is_instance_name(name->get_ref<const std::string&>()))
      return std::unexpected(std::string("name must contain 1\u201360 characters without control characters"));
  } else if (action != "list") {
    return std::unexpected(std::string("action must be list or create"));
  }
  // Checks a stored endpoint before it is used, for a session without a bound target. The probe is
  // a copy with a short time limit, so the session's endpoint keeps its own client. A refusal is
  // returned to the caller; any other failure drops the stored endpoint.
  if (!session.bound_target && session.endpoint) {
    BrowserEndpoint probe = *session.endpoint;
    probe.client = app::outbound_http_agent(app::Purpose::LocalControl, kProbeLimit);
    auto alive = call_control_api(probe, "status", json::object());
    if (!alive && alive.error().refused) return std::unexpected(alive.error().message);
    if (!alive) session.endpoint.reset();
  }
  auto result = forward_page_op(session, "instances", args);
  if (!result) return std::unexpected(result.error());
  // Remembers the new instance with the endpoint it was created through, for later cleanup. If the
  // result lacks the instance, tab or browser nothing is remembered, but the result is still
  // returned.
  if (action == "create" && session.endpoint) {
    auto instance = tab_member(*result, "instance");
    auto tab = tab_member(*result, "tab");
    auto browser = optional_text(*result, "browser");
    if (instance && tab && browser)
      session.task_instances.push_back(TaskInstance{*browser, *session.endpoint, *instance, *tab});
  }
  return std::vector<json>{text_content(base::dump_compact(*result))};
}

}  // namespace quorvel::mcp
