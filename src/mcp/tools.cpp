#include "mcp/tools.h"

#include <algorithm>
#include <thread>

#include "mcp/actions.h"
#include "mcp/control_client.h"
#include "mcp/design_tool.h"
#include "mcp/json_read.h"
#include "mcp/session_tools.h"
#include "mcp/snapshot.h"
#include "mcp/tabs_tool.h"

namespace quorvel::mcp {
namespace {

using base::json;

std::vector<json> one_text(std::string_view text) { return {text_content(text)}; }

// Sends `op` with a copy of the arguments.
std::expected<json, std::string> send(McpSession& session, std::string_view op, const json& arguments) {
  return forward_page_op(session, op, arguments);
}

ToolAnswer image_answer(const json& result) {
  if (!result.is_object() || !result.contains("data") || !result["data"].is_string())
    return std::unexpected(std::string("The browser returned no image."));
  return std::vector<json>{json{{"type", "image"}, {"data", result["data"]}, {"mimeType", "image/png"}}};
}

ToolAnswer wait_for(McpSession& session, const json& args) {
  if (auto t = args.find("time"); t != args.end() && t->is_number()) {
    const double seconds = std::clamp(t->get<double>(), 0.0, 30.0);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
      if (const auto& r = session.current_request; r && (r->is_cancelled() || r->expired()))
        return std::unexpected(std::string("Wait cancelled or deadline exceeded."));
      const auto left = end - Clock::now();
      std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(10)));
    }
    if (!args.contains("text") && !args.contains("text_gone") && !args.contains("ref")) {
      auto snapshot = run_snapshot_tool(session, args);
      if (!snapshot) return std::unexpected(snapshot.error());
      return one_text(*snapshot);
    }
  }
  auto result = send(session, "wait_for", args);
  if (!result) return std::unexpected(result.error());
  auto snapshot = run_snapshot_tool(session, args);
  if (!snapshot) return std::unexpected(snapshot.error());
  uint64_t waited = 0;
  if (result->is_object()) {
    if (auto w = result->find("waited_ms"); w != result->end() && is_tab_number(*w)) waited = w->get<uint64_t>();
  }
  return one_text("Done waiting (" + std::to_string(waited) + " ms).\n\n" + *snapshot);
}

}  // namespace

std::string indented_json(const json& value) { return base::dump_pretty(value); }

ToolAnswer dispatch_tool_call(McpSession& session, std::string_view name, const json& args) {
  if (name == "browser_status") {
    auto r = send(session, "status", json::object());
    if (!r) return std::unexpected(r.error());
    return one_text(base::dump_compact(*r));
  }
  if (name == "browser_get_text") {
    auto r = send(session, "text", args);
    if (!r) return std::unexpected(r.error());
    return one_text("Page: " + text_member(*r, "url") + "\nTitle: " + text_member(*r, "title") + "\n\n" + text_member(*r, "text"));
  }
  for (auto [tool, op] : {std::pair{"browser_evaluate", "evaluate"}, std::pair{"browser_resize", "viewport"},
                          std::pair{"quorvel_report", "report"}}) {
    if (name != tool) continue;
    auto r = send(session, op, args);
    if (!r) return std::unexpected(r.error());
    return one_text(indented_json(*r));
  }
  if (name == "browser_take_screenshot") {
    auto r = send(session, "screenshot", args);
    if (!r) return std::unexpected(r.error());
    return image_answer(*r);
  }
  if (name == "browser_view") {
    auto r = send(session, "screenshot", args);
    if (!r) return std::unexpected(r.error());
    auto image = image_answer(*r);
    if (!image) return image;
    auto snapshot = run_snapshot_tool(session, args);
    if (!snapshot) return std::unexpected(snapshot.error());
    return std::vector<json>{text_content(*snapshot), (*image)[0]};
  }
  if (name == "browser_wait_for") return wait_for(session, args);
  if (name == "browser_snapshot") {
    auto snapshot = run_snapshot_tool(session, args);
    if (!snapshot) return std::unexpected(snapshot.error());
    return one_text(*snapshot);
  }
  if (name == "browser_design") return run_design_tool(session, args);
  if (is_page_action(name)) return run_page_action(session, name, args);
  if (name == "browser_batch") return run_batch_tool(session, args);
  if (name == "browser_run_script") return run_script_tool(session, args);
  if (name == "browser_tabs") return run_tabs_tool(session, args);
  if (name == "browser_set_controller") return run_set_controller_tool(session, args);
  if (name == "browser_resource_budget") return run_resource_budget_tool(session, args);
  if (name == "browser_session") return run_session_tool(session, args);
  if (name == "browser_instances") return run_instances_tool(session, args);
  return std::unexpected("Unknown tool " + std::string(name) + ".");
}

}  // namespace quorvel::mcp
