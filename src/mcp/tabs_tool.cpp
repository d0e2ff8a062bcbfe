/*
 * Carries out one tab action through forward_page_op, then asks for the tab list and answers with
 * a line about the action followed by that list. A failed action returns at once, without the
 * list. Arguments that cannot be used for the chosen action are either replaced by a default or
 * refused before a request goes out.
 */
#include "mcp/tabs_tool.h"

#include "mcp/control_client.h"
#include "mcp/json_read.h"

namespace quorvel::mcp {
namespace {

using base::json;

std::string text_or(const json& entry, std::string_view key, std::string_view fallback) {
  std::string text = text_member(entry, key);
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

std::string tab_list_lines(const json& tabs) {
  std::string out;
  // A result that is not an array adds no lines, so the answer is then just the line about the
  // action.
  if (!tabs.is_array()) return out;
  for (const json& entry : tabs) {
    // An active tab 3 with empty title and address reads "- tab 3 [active]: Untitled (start
    // page)".
    out += "- tab " + base::dump_compact(member_or_null(entry, "tab"));
    if (is_true(entry, "active")) out += " [active]";
    // A tab the browser holds back from assistants comes without its title and address.
    if (is_true(entry, "restricted")) out += ": held back (a private or sensitive page assistants may not read)\n";
    else out += ": " + text_or(entry, "title", "Untitled") + " (" + text_or(entry, "url", "start page") + ")\n";
  }
  return out;
}

ToolAnswer run_tabs_tool(McpSession& session, const json& args) {
  const json* action_member = member(args, "action");
  // A missing action, or one that is not text, means "list"; an unknown word is refused further
  // down.
  const std::string action =
      action_member && action_member->is_string() ? action_member->get<std::string>() : std::string("list");
  std::string line;
  if (action == "new") {
    const json* url = member(args, "url");
    const json* background = member(args, "background");
    // A new tab opens in the background unless the caller says otherwise, so the visible tab stays
    // as it is.
    json body = {{"url", url && url->is_string() ? *url : json(kDefaultStartAddress)},
                 {"background", background ? *background : json(true)},
                 {"timeout_ms", member_or_null(args, "timeout_ms")}};
    auto opened = forward_page_op(session, "open", body);
    if (!opened) return std::unexpected(opened.error());
    line = "Opened tab " + base::dump_compact(member_or_null(*opened, "tab")) + ".\n";
  } else if (action == "close") {
    auto closed = forward_page_op(session, "close", json{{"tab", member_or_null(args, "tab")}});
    if (!closed) return std::unexpected(closed.error());
    line = "Closed the tab.\n";
  } else if (action == "select") {
    const json* tab = member(args, "tab");
    // A whole number written without fraction or exponent: nlohmann keeps 3.0 a float.
    if (!tab || !is_tab_number(*tab)) return std::unexpected(std::string("\"tab\" is required to select a tab."));
    const uint64_t n = tab->get<uint64_t>();
    // "report" only names the tab for this session, while "activate" brings it forward in the
    // window; "foreground" is passed on only with the latter.
    if (is_true(args, "background")) {
      auto selected = forward_page_op(session, "report", json{{"tab", n}});
      if (!selected) return std::unexpected(selected.error());
      line = "Selected tab " + std::to_string(n) + " for this session.\n";
    } else {
      auto shown = forward_page_op(session, "activate", json{{"tab", n}, {"foreground", member_or_null(args, "foreground")}});
      if (!shown) return std::unexpected(shown.error());
      line = "Tab " + std::to_string(n) + " is now active.\n";
    }
  } else if (action != "list") {
    return std::unexpected(std::string("\"action\" must be list, new, close or select."));
  }
  // An error here replaces the whole answer, including `line`, so a failed call does not prove
  // that the tab was not opened, closed or selected.
  auto tabs = forward_page_op(session, "tabs", json::object());
  if (!tabs) return std::unexpected(tabs.error());
  return std::vector<json>{text_content(line + tab_list_lines(*tabs))};
}

}  // namespace quorvel::mcp
