/*
 * Decides which session a tool call runs on. route_tool_call answers lookups from the inventory,
 * sends the end of a task to task_cleanup and other calls mainly to general_path, which uses the
 * root session while no target is in play and otherwise the chat target that "browser" names.
 * bind_chat_target creates a chat target on first use, and the root owns it in chat_targets under
 * the exact target text. Root and chat targets point to one target_bound flag; once it is set,
 * general_path refuses calls without a target.
 */
#include "mcp/selection.h"

#include "mcp/cleanup.h"
#include "mcp/control_client.h"
#include "mcp/find.h"
#include "mcp/inventory.h"
#include "mcp/json_read.h"
#include "mcp/targets.h"
#include "mcp/tools.h"

namespace quorvel::mcp {
namespace {

using base::json;

constexpr std::string_view kIncludeTarget =
    "Include the browser target from this conversation on every page operation. To create a new isolated instance "
    "after a window closes, call browser_instances with action:create and a name, without browser, then attach to "
    "its returned target.";
constexpr std::string_view kAttachMessage =
    "Attached. Include this browser target on every call in this conversation. Focus changes cannot change your "
    "selection.";

ToolAnswer failure(std::string_view text) { return std::unexpected(std::string(text)); }

json attach_answer(const std::string& target, uint64_t tab, const json& result) {
  return {{"browser", target},
          {"tab", tab},
          {"url", member_or_null(result, "url")},
          {"title", member_or_null(result, "title")},
          {"instance", member_or_null(result, "instance")},
          {"instance_name", member_or_null(result, "instance_name")},
          {"message", kAttachMessage}};
}

// Binds a new chat target: its own connection id, the root's task, identity texts and controller, and the
// resolved window.
std::expected<McpSession*, std::string> bind_chat_target(McpSession& root, const std::string& text,
                                                         const BrowserTarget& target) {
  // Only new target texts meet this limit, since general_path finds bound ones first. The address
  // is resolved before anything is created, so a failure leaves chat_targets unchanged.
  if (root.chat_targets.size() >= kMaxChatTargets)
    return std::unexpected(std::string("Too many chat targets. Restart the MCP connection to release unused targets."));
  auto endpoint = resolve_browser_target(text, kToolCallLimit);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto chat = new_session_identity(root.launch_options);
  chat->task_connection = root.task_connection;
  chat->identity.provider = root.identity.provider;
  chat->identity.title = root.identity.title;
  chat->identity.session_id = root.identity.session_id;
  chat->identity.url = root.identity.url;
  chat->controller = root.controller;
  chat->target_bound = root.target_bound;
  // If the task itself registered an instance under this target, its tab is entered as a task tab
  // of the new session too.
  if (auto tab = find_task_instance_tab(root, text)) chat->task_tabs.insert(*tab);
  chat->selected_tab = target.tab;
  chat->bound_target = text;
  (void)note_browser_token(*chat, endpoint->token);
  chat->endpoint = std::move(*endpoint);
  // The raw pointer is taken before ownership passes to the map; the session itself does not move,
  // so it stays valid while the entry exists.
  McpSession* bound = chat.get();
  root.chat_targets.emplace(text, std::move(chat));
  return bound;
}

ToolAnswer run_on_chat_target(McpSession& root, McpSession& chat, std::string_view name, const json& args,
                              const std::string& text, uint64_t tab) {
  // The flag is set before the call runs, so even a failed attach makes later calls name their
  // target.
  root.target_bound->store(true);
  if (root.current_request) {
    chat.current_request = *root.current_request;
    // Only the chat's copy loses its batch; the root's request keeps it.
    chat.current_request->batch.reset();
  }
  ToolAnswer answer;
  if (name == "browser_attach") {
    auto result = forward_page_op(chat, "attach", json{{"tab", tab}});
    if (result) answer = std::vector<json>{text_content(base::dump_compact(attach_answer(text, tab, *result)))};
    else answer = std::unexpected(result.error());
  } else {
    answer = dispatch_tool_call(chat, name, args);
  }
  chat.current_request.reset();
  return answer;
}

ToolAnswer general_path(McpSession& root, std::string_view name, const json& args) {
  const json* browser = member(args, "browser");
  if (!browser) {
    if (name == "browser_attach" || root.target_bound->load() || !root.chat_targets.empty()) return failure(kIncludeTarget);
    return dispatch_tool_call(root, name, args);
  }
  if (!browser->is_string()) return failure("browser must be the target copied from Quorvel.");
  const std::string text = browser->get<std::string>();
  auto target = parse_browser_target(text);
  if (!target) return std::unexpected(target.error());
  McpSession* chat = nullptr;
  // The whole text is the key, so the same window and tab with another token becomes a separate
  // session.
  if (auto found = root.chat_targets.find(text); found != root.chat_targets.end()) {
    chat = found->second.get();
  } else {
    auto bound = bind_chat_target(root, text, *target);
    if (!bound) return std::unexpected(bound.error());
    chat = *bound;
  }
  return run_on_chat_target(root, *chat, name, args, text, target->tab);
}

// The browser member only selects whose identity is checked and passed on; the cleanup itself
// starts from the root. A target that is neither bound nor registered by a task instance is
// refused.
ToolAnswer task_cleanup(McpSession& root, const json& args, bool check_identity) {
  const McpSession* identity_owner = &root;
  if (const json* browser = member(args, "browser")) {
    if (!browser->is_string()) return failure("browser must be a target");
    const std::string& text = browser->get_ref<const std::string&>();
    if (auto parsed = parse_browser_target(text); !parsed) return std::unexpected(parsed.error());
    auto bound = root.chat_targets.find(text);
    if (bound != root.chat_targets.end()) identity_owner = bound->second.get();
    else if (!find_task_instance_tab(root, text)) return failure("This task has no resources registered for that browser target.");
  }
  auto keep = parse_keep_tabs(args);
  if (!keep) return std::unexpected(keep.error());
  const agent::Identity& identity = identity_owner->identity;
  if (check_identity) {
    const json* session_id = member(args, "session_id");
    const json* provider = member(args, "provider");
    if ((session_id && session_id_differs(*session_id, identity)) || (provider && *provider != identity.provider))
      return failure("Task identity does not match this browser binding. No cleanup was performed.");
  }
  json summary = cleanup_task_everywhere(root, *keep, kToolCleanupLimit, identity);
  std::string text = indented_json(summary);
  // A partial failure is reported as an error with the full summary, so the caller sees what is
  // left to retry.
  if (!summary["failed"].empty()) return std::unexpected("Cleanup incomplete; retry browser_cleanup.\n" + text);
  return std::vector<json>{text_content(text)};
}

}  // namespace

// A missing list means nothing is kept, duplicates collapse, and one bad item rejects the whole
// list: [3, 3, 7] gives 3 and 7, [3, -1] gives the error.
std::expected<std::set<uint64_t>, std::string> parse_keep_tabs(const json& args) {
  std::set<uint64_t> keep;
  const json* list = member(args, "keep_tabs");
  if (!list) return keep;
  if (!list->is_array()) return std::unexpected(std::string("keep_tabs must be an array of tab numbers."));
  for (const json& t : *list) {
    if (!is_tab_number(t)) return std::unexpected(std::string("keep_tabs must contain tab numbers."));
    keep.insert(t.get<uint64_t>());
  }
  return keep;
}

// A value that is not a text stands for no id, so null differs from an identity with an id and
// agrees with one without.
bool session_id_differs(const json& value, const agent::Identity& identity) {
  if (!value.is_string()) return identity.session_id.has_value();
  return !identity.session_id || *identity.session_id != value.get_ref<const std::string&>();
}

// Own instances come first, then each chat target is searched the same way; the first exact text
// match wins.
std::optional<uint64_t> find_task_instance_tab(const McpSession& session, std::string_view target) {
  for (const TaskInstance& t : session.task_instances)
    if (t.browser == target) return t.tab;
  for (const auto& [text, chat] : session.chat_targets)
    if (auto tab = find_task_instance_tab(*chat, target)) return tab;
  return std::nullopt;
}

ToolAnswer route_tool_call(McpSession& root, std::string_view name, const json& args) {
  if (name == "browser_find") return find_browser_tab(args);
  if (name == "browser_windows") {
    auto inventory = list_browser_windows(optional_text(args, "browser"));
    if (!inventory) return std::unexpected(inventory.error());
    return std::vector<json>{text_content(base::dump_compact(*inventory))};
  }
  // Without a target this runs on the root even after one was bound, where general_path would
  // refuse it; a new instance can thus be made after a window closes.
  if (name == "browser_instances" && !member(args, "browser")) return dispatch_tool_call(root, name, args);
  if (name == "browser_session") {
    // An absent, non-text or "running" status is no end of the task and falls through to
    // general_path.
    if (const json* status = member(args, "status"); status && status->is_string() && *status != "running") {
      if (*status != "completed" && *status != "cancelled" && *status != "failed")
        return failure("status must be running, completed, cancelled or failed");
      return task_cleanup(root, args, true);
    }
  }
  if (name == "browser_cleanup") return task_cleanup(root, args, false);
  return general_path(root, name, args);
}

}  // namespace quorvel::mcp
