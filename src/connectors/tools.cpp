#include "connectors/tools.h"

#include <fmt/format.h>

#include "connectors/approvals.h"
#include "connectors/server_message.h"

namespace quorvel::connectors {
namespace {

using base::json;

void copy_if(const json& from, json& to, const char* key) {
  if (auto it = from.find(key); it != from.end()) to[key] = *it;
}

// Sleeps `wait` unless the operation is cancelled first.
bool pause(std::chrono::milliseconds wait, const Cancel& cancel) {
  return wait_fd(-1, cancel, Clock::now() + wait) != WaitResult::kCancelled;
}

}  // namespace

namespace {

base::Status check_tool(const json& tool) {
  if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string())
    return base::fail("Mcp error: a listed tool has no name");
  if (!tool.contains("inputSchema") || !tool["inputSchema"].is_object())
    return base::fail("Mcp error: a listed tool has no input schema");
  return {};
}

}  // namespace

base::Result<json> tool_object(const json& tool) {
  if (auto checked = check_tool(tool); !checked) return std::unexpected(checked.error());
  // The definition as the server gave it: members a newer MCP revision adds ("execution") are the
  // server's to state and the caller's to read.
  return tool;
}

json call_result_object(const json& result) {
  json out = json::object();
  out["content"] = result.contains("content") && result["content"].is_array() ? result["content"] : json::array();
  for (const char* key : {"resultType", "structuredContent", "isError", "_meta"}) copy_if(result, out, key);
  return out;
}

base::Result<ToolCatalogue> list_all_tools(ConnectorSession& session, const Cancel& cancel) {
  ToolCatalogue tools;
  std::optional<json> cursor;
  std::size_t bytes = 0;
  // Each tool is checked as a value of its own and kept as its compact text: a catalogue of many small tools
  // takes about its own size, where a tree of it would take ten times that.
  auto check = [&](std::string_view text) -> base::Status {
    auto tool = base::parse_json(text);
    if (!tool) return base::fail("Mcp error: a listed tool could not be read");
    if (auto checked = check_tool(*tool); !checked) return checked;
    bytes += text.size();
    if (bytes > kMaxCatalogueBytes)
      return base::fail(fmt::format("Mcp error: the tool catalogue is larger than {} MiB", kMaxCatalogueBytes >> 20));
    ++tools.count;
    return {};
  };
  auto append = [&](std::string_view text) {
    tools.lines.insert(tools.lines.end(), text.begin(), text.end());
    tools.lines.push_back('\n');
  };
  for (std::size_t pages = 1;; ++pages) {
    if (pages > kMaxToolPages)
      return base::fail(fmt::format("Mcp error: the tool catalogue runs past {} pages", kMaxToolPages));
    json params = json::object();
    if (cursor) params["cursor"] = *cursor;
    auto page = session.client().request("tools/list", cursor ? params : json(nullptr), cancel);
    if (!page) return std::unexpected(page.error());
    json* list = page->is_object() ? &(*page)["tools"] : nullptr;
    if (list && list->is_binary()) {
      for (std::string_view text : kept_tool_texts(*list))
        if (auto checked = check(text); !checked) return std::unexpected(checked.error());
      // The page's texts become the catalogue's as they stand when it is the first.
      if (tools.lines.empty()) {
        tools.lines = std::move(list->get_binary());
      } else {
        for (std::string_view text : kept_tool_texts(*list)) append(text);
      }
    } else if (list && list->is_array()) {
      for (const json& tool : *list) {
        const std::string text = base::dump_compact(tool);
        if (auto checked = check(text); !checked) return std::unexpected(checked.error());
        append(text);
      }
    } else {
      return base::fail("Mcp error: the tools/list result holds no tool list");
    }
    auto next = page->find("nextCursor");
    if (next == page->end() || next->is_null()) {
      return tools;
    }
    cursor = *next;
  }
}

base::Result<json> call_connector_tool(ConnectorSession& session, const std::string& name,
                                       std::span<const std::string> approvals, const std::string& tool,
                                       const json& arguments, const Cancel& cancel) {
  if (auto approved = require_approval(approvals, name, "tool:" + tool); !approved) return std::unexpected(approved.error());
  if (!arguments.is_object()) return base::fail("Tool arguments must be a JSON object");
  auto catalogue = list_all_tools(session, cancel);
  if (!catalogue) return std::unexpected(catalogue.error());
  bool listed = false;
  for (std::string_view rest = catalogue->text(); !listed && !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    auto t = base::parse_json(rest.substr(0, nl));
    listed = t && base::json_member(*t, "name") == tool;
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  if (!listed) return base::fail("Tool is not in this server's current catalog");

  json params = {{"name", tool}, {"arguments", arguments}};
  std::size_t idle_repeats = 0;
  for (int round = 1;; ++round) {
    auto result = session.client().request("tools/call", params, cancel);
    if (!result) return std::unexpected(result.error());
    if (!result->is_object()) return base::fail("Mcp error: the tools/call result is not an object");
    bool input_required = result->contains("resultType") && (*result)["resultType"] == "input_required";
    if (!input_required) return call_result_object(*result);
    if (round >= kMaxInputRequiredRounds)
      return base::fail(fmt::format("input_required did not complete within {} MRTR rounds", kMaxInputRequiredRounds));

    // The repeat carries the server's state back, and an answer to each input it asked for: this client
    // offers no sampling, roots or elicitation, so every one is answered "method not found".
    params = {{"name", tool}, {"arguments", arguments}};
    if (auto state = result->find("requestState"); state != result->end()) params["requestState"] = *state;
    auto requests = result->find("inputRequests");
    bool asked = requests != result->end() && requests->is_object() && !requests->empty();
    if (asked) {
      json responses = json::object();
      for (const auto& [key, _] : requests->items())
        responses[key] = {{"error", {{"code", -32601}, {"message", "Method not found"}}}};
      params["inputResponses"] = std::move(responses);
      idle_repeats = 0;
      continue;
    }
    auto wait = kInputRequiredWaits[std::min(idle_repeats, std::size(kInputRequiredWaits) - 1)];
    ++idle_repeats;
    if (!pause(wait, cancel)) return base::fail("Operation cancelled");
  }
}

}  // namespace quorvel::connectors
