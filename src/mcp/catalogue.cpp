/*
 * Builds the list of tool definitions offered to MCP clients from a JSON catalogue compiled into
 * the program. Each entry supplies a tool's own texts and properties, and build_tool_definition
 * adds the parameters that several tools share, choosing them by tool name. The list is built
 * once, on first use, and then only read; find_tool hands out pointers into it. A new tool that
 * needs shared parameters must therefore be added to the name lists here as well as to the
 * catalogue.
 */
#include "mcp/catalogue.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/connection_log.h"

namespace quorvel::mcp::embedded {
// A const at namespace scope is private to its source file by default; extern makes this name
// refer to the definition elsewhere.
extern const std::string_view kToolsJson;
}

namespace quorvel::mcp {
namespace {

using base::json;

// Compares whole names, so a misspelt or renamed tool matches no list and silently goes without
// the shared parameters.
bool named(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

json string_enum(std::initializer_list<const char*> values) {
  json a = json::array();
  for (const char* v : values) a.push_back(v);
  return a;
}

json shared_readiness() {
  return {{"type", "string"},
          {"enum", string_enum({"auto", "ack", "navigation"})},
          {"description", "auto waits for direct navigation or loading; ack returns observed state; navigation waits for a new page."}};
}

json shared_wait_until() {
  return {{"type", "object"},
          {"properties",
           {{"text", {{"type", "string"}, {"description", "Wait until this text appears in the page."}}},
            {"text_gone", {{"type", "string"}, {"description", "Wait until this text is gone from the page."}}},
            {"ref",
             {{"type", "string"},
              {"description", "Wait until this element ref (from the latest snapshot, such as \"e12\") is in the page."}}}}},
          {"description",
           "Wait for all supplied page predicates after the action; takes precedence over auto navigation hints."}};
}

// Leaves "default" out altogether when none is given, so the schema does not promise a value.
json bounded_integer(int64_t min, int64_t max, std::optional<int64_t> def = std::nullopt) {
  json s = {{"type", "integer"}, {"minimum", min}, {"maximum", max}};
  if (def) s["default"] = *def;
  return s;
}

// These texts are sent to the client as parameter descriptions, so a change of wording here
// changes what every tool that carries the parameter tells its caller.
constexpr const char* kBrowserText =
    "Exact browser target copied from Quorvel or returned by browser_attach/browser_windows. Include on EVERY call in a "
    "targeted conversation, including status, tabs, controller and cleanup. Keeps window and chat selections isolated "
    "even when clients share an MCP connection.";
constexpr const char* kInstancesBrowserText =
    "Optional window target for instance management. Omit browser to use the configured MCP host, including an "
    "explicit new-window request after an old target closes. Creation does not attach to the returned target; call "
    "browser_attach before page operations. Stop still applies.";
constexpr const char* kTabText =
    "Tab number from browser_tabs. Defaults to this MCP session's selected tab. An explicit tab updates that "
    "selection. A closed selection produces an error; select or open a tab to recover.";
constexpr const char* kSettleText =
    "Explicit legacy navigation grace (auto readiness is the default). Use 0 for known non-navigating form edits to "
    "avoid the grace delay. For asynchronous results, call browser_wait_for afterward. Keep the default when "
    "navigation or popups may occur.";
constexpr const char* kActionOutputText =
    "Action output. Full snapshot by default. Changed sends only differences from this session's prior snapshot. "
    "None skips snapshot extraction; call browser_snapshot before using new refs.";

// Only schema_version and ok are required, and additionalProperties is true, so results may carry
// fields of their own beside the common ones. A reader can rely on schema_version being 1 and on
// lengths being in CSS pixels wherever units is given.
json design_output_schema() {
  return {{"type", "object"},
          {"required", json::array({"schema_version", "ok"})},
          {"properties",
           {{"schema_version", {{"type", "integer"}, {"const", 1}}},
            {"ok", {{"type", "boolean"}}},
            {"op", {{"type", "string"}}},
            {"units", {{"type", "string"}, {"const", "CSS px"}}},
            {"coordinate_space", {{"type", "string"}, {"const", "viewport"}}},
            {"error", {{"type", "string"}}},
            {"code", {{"type", "string"}}},
            {"hint", {{"type", "string"}}}}},
          {"additionalProperties", true}};
}

// Turns every catalogue entry into a full definition, keeping the catalogue's order. The text is
// part of the program, so a parse failure cannot be mended at run time: it is reported on stderr,
// since no tool could be offered, and the process aborts.
json build_catalogue() {
  auto entries = base::parse_json(embedded::kToolsJson);
  if (!entries || !entries->is_array()) {
    std::fputs("error: the built-in tool catalogue does not parse\n", stderr);
    std::abort();
  }
  json tools = json::array();
  for (const json& e : *entries) {
    // All six fields are read with at and no fallback, so each entry must have them, even when
    // properties or required is empty.
    tools.push_back(build_tool_definition(e.at("name").get<std::string>(), e.at("title").get<std::string>(),
                                          e.at("description").get<std::string>(), e.at("properties"),
                                          e.at("required").get<std::vector<std::string>>(), e.at("read_only").get<bool>()));
  }
  return tools;
}

}  // namespace

// Takes properties by value and edits that copy, leaving the catalogue entry as it was. Shared
// parameters are assigned, so they replace an entry's own parameter of the same name; the
// exceptions are the tab of browser_find and a timeout_ms that already states a maximum.
json build_tool_definition(std::string_view name, std::string_view title, std::string_view description,
                           json properties, const std::vector<std::string>& required, bool read_only) {
  // An alias of the copy. All edits through it must come before the tool object is built below,
  // where properties is moved from.
  json& p = properties;
  if (!p.is_object()) p = json::object();
  // Navigation tools, the batch tool and the script tool are not in this list, so their schemas
  // get neither readiness nor wait_until from here.
  if (named(name, {"browser_click", "browser_type", "browser_press_key", "browser_select_option", "browser_hover"})) {
    p["readiness"] = shared_readiness();
    p["wait_until"] = shared_wait_until();
  }
  // Only the tools that answer with a snapshot take its output mode and size.
  if (named(name, {"browser_click", "browser_hover", "browser_select_option", "browser_reload", "browser_navigate",
                   "browser_navigate_back", "browser_navigate_forward", "browser_type", "browser_press_key",
                   "browser_batch", "browser_run_script"})) {
    p["output"] = {{"type", "string"},
                   {"enum", string_enum({"full", "changed", "viewport", "none"})},
                   {"description", kActionOutputText}};
    p["max_chars"] = {{"type", "integer"}, {"minimum", 2000}, {"maximum", 400000},
                      {"description",
                       "Most characters of the snapshot in the answer, 2000 to 400000; a value outside is brought to "
                       "the nearer bound."}};
  }
  if (named(name, {"browser_view", "browser_take_screenshot"})) {
    // Both sides may be 256 to 8192 pixels and default to 1600. The byte limit below runs from
    // 65536 (64 KiB) to 8388608 (8 MiB) and defaults to 2097152 (2 MiB).
    p["max_width"] = bounded_integer(256, 8192, 1600);
    p["max_width"]["description"] = "Widest image to return, in pixels; a larger one is scaled down.";
    p["max_height"] = bounded_integer(256, 8192, 1600);
    p["max_height"]["description"] = "Tallest image to return, in pixels; a larger one is scaled down.";
    p["max_bytes"] = bounded_integer(65536, 8388608, 2097152);
    p["max_bytes"]["description"] = "Largest PNG to return, in bytes; a larger one is scaled down.";
  }
  if (name == "browser_snapshot") {
    // "none" is missing on purpose from this enum compared with the action tools: a snapshot call
    // without a snapshot would return nothing of use.
    p["output"] = {{"type", "string"}, {"enum", string_enum({"full", "changed", "viewport"})}, {"default", "full"},
                   {"description", "full: the whole outline; changed: what changed since the last snapshot; viewport: "
                                   "what is on the screen."}};
  }
  // Every tool gets this parameter. browser_instances has its own text because it can be called
  // without a target, where the common text asks for one on every call.
  p["browser"] = {{"type", "string"}, {"description", name == "browser_instances" ? kInstancesBrowserText : kBrowserText}};
  // browser_find never selects a tab: it keeps its own `tab` (at least 1) rather than the shared one, whose
  // text speaks of updating the selection.
  if (name != "browser_find" || !p.contains("tab")) p["tab"] = {{"type", "integer"}, {"description", kTabText}};
  // browser_hover takes readiness above but is not listed here, so its schema offers no settle_ms.
  if (named(name, {"browser_click", "browser_type", "browser_press_key", "browser_select_option"})) {
    p["settle_ms"] = {{"type", "integer"}, {"minimum", 0}, {"maximum", 2000}, {"description", kSettleText}};
  }
  // Waits state their bounds: a value beyond them is refused, never cut short unsaid.
  if (auto t = p.find("timeout_ms"); t != p.end() && t->is_object() && !t->contains("maximum")) {
    (*t)["minimum"] = 0;
    (*t)["maximum"] = name == "browser_wait_for" ? 60000 : 120000;
  }
  // Applies to browser_wait_for alone, and only if the entry declares time. Its limit is 30,
  // separate from the 60000 that timeout_ms gets for the same tool.
  if (name == "browser_wait_for" && p.contains("time")) {
    p["time"]["minimum"] = 0;
    p["time"]["maximum"] = 30;
  }
  // The views borrow from required, which outlives their use in this function. Shared parameters
  // are not added to the list, so browser and tab stay optional unless the catalogue entry names
  // them.
  std::vector<std::string_view> required_names(required.begin(), required.end());
  json tool = {{"name", name},
               {"title", title},
               {"description", description},
               {"inputSchema", {{"type", "object"},
                                {"properties", std::move(properties)},
                                {"required", app::host_list_json(required_names)},
                                {"additionalProperties", false}}},
               {"annotations", {{"readOnlyHint", read_only}, {"openWorldHint", true}}}};
  if (name == "browser_design") tool["outputSchema"] = design_output_schema();
  return tool;
}

// The local static is built on the first call, and C++ makes that safe when several threads arrive
// together. Later calls return the same object.
const json& mcp_tool_list() {
  static const json tools = build_catalogue();
  return tools;
}

// Searches the list in order by exact name and returns null for an unknown tool. The pointer leads
// into the static list, so it stays valid while the program runs and the caller must not free it.
const json* find_tool(std::string_view name) {
  for (const json& tool : mcp_tool_list()) {
    const auto& n = tool.at("name").get_ref<const std::string&>();
    if (n == name) return &tool;
  }
  return nullptr;
}

}  // namespace quorvel::mcp
