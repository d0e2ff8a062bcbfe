/*
 * Checks how tool arguments are validated against the catalogue's input schemas, what the
 * catalogue holds for its tools, and how a client's name and thread id become a session identity.
 * The argument tests look up a schema with find_tool and hand it to check_tool_arguments, which
 * answers a failure text or nothing and may rewrite the arguments. The result test goes through
 * call_tool, where a refusal comes back as an object with isError set. The initialize and identity
 * tests change one session step by step, so later expectations rest on earlier calls, and
 * CODEX_THREAD_ID has to be set before the session that should read it is made.
 */
#include "mcp/tool_call.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "mcp/catalogue.h"
#include "mcp/initialize.h"

namespace quorvel::mcp {
namespace {

using base::json;

// Turns the optional failure into plain text, so that an empty string stands for accepted
// arguments in the table. The arguments are taken by value because the check may rewrite them, and
// a row should not see that. An unknown tool gives a text no row expects, instead of a null
// dereference.
std::string check(std::string_view tool, json args) {
  const json* t = find_tool(tool);
  EXPECT_NE(t, nullptr) << tool;
  if (!t) return "<no tool>";
  return check_tool_arguments(t->at("inputSchema"), args).value_or("");
}

// Each row pairs one call with the exact failure text, since the wording tells the caller which
// argument to correct and within which bounds.
TEST(McpArgumentCheck, TypesAndRanges) {
  struct Case {
    std::string tool;
    json args;
    std::string failure;
  };
  // One argument can fail in different ways: timeout_ms -5 is refused as negative, 50 as outside
  // 100 to 60000. A null stands for an argument not given, so a null tab passes and a null usage
  // does too. A misspelt value or argument name is answered with the accepted ones, so a new
  // property of browser_click or browser_evaluate changes the expected texts here.
  for (const Case& c : std::vector<Case>{
           {"browser_resource_budget", {{"max_tabs", 0}}, "max_tabs must be from 1 to 128."},
           {"browser_resource_budget", {{"max_tabs", 129}}, "max_tabs must be from 1 to 128."},
           {"browser_resource_budget", {{"max_tabs", 64}}, ""},
           {"browser_run_script", {{"script", "1"}, {"timeout_ms", -5}}, "timeout_ms must not be negative."},
           {"browser_run_script", {{"script", "1"}, {"timeout_ms", 50}}, "timeout_ms must be from 100 to 60000."},
           {"browser_find", {{"tab", 1.5}}, "tab must be an integer."},
           {"browser_find", {{"tab", "2"}}, "tab must be an integer."},
           {"browser_find", {{"tab", 0}}, "tab must be at least 1."},
           {"browser_set_controller", {{"usage", {{"cost_usd", -1}}}}, ""},
           {"browser_set_controller", {{"usage", nullptr}}, ""},
           {"browser_navigate", {{"url", "a"}, {"max_chars", 0}}, "max_chars must be a positive integer."},
           {"browser_navigate", {{"url", "a"}, {"max_chars", -3}}, "max_chars must be a positive integer."},
           {"browser_navigate", {{"url", "a"}, {"timeout_ms", 120001}}, "timeout_ms must be from 0 to 120000."},
           {"browser_wait_for", {{"timeout_ms", 60001}}, "timeout_ms must be from 0 to 60000."},
           {"browser_wait_for", {{"time", 30.5}}, "time must be from 0 to 30."},
           {"browser_navigate", json::object(), "url is required"},
           {"browser_tabs", json::object(), "action is required"},
           {"browser_tabs", {{"action", "lsit"}}, "action must be list, new, close or select"},
           {"browser_snapshot", {{"output", "none"}}, "output must be full, changed or viewport"},
           {"browser_evaluate", {{"expression", "1"}, {"output", "none"}}, "Unknown argument output. This tool takes browser, expression, tab."},
           {"browser_snapshot", {{"max_chars", 12.7}}, "max_chars must be an integer."},
           {"browser_click", {{"settle_ms", 2001}, {"ref", 5}}, "ref must be a string."},
           {"browser_click", {{"ref", "e1"}, {"tab", nullptr}}, ""},
           {"browser_click", {{"ref", "e1"}, {"anything", "goes"}}, "Unknown argument anything. This tool takes browser, element, max_chars, output, readiness, ref, settle_ms, tab, timeout_ms, wait_until."},
           {"browser_wait_for", {{"time", "1"}}, "time must be a number."},
           {"browser_tabs", {{"action", "list"}, {"background", 1}}, "background must be true or false."},
       }) {
    // The tool and its arguments are printed on a mismatch because the rows share this line and
    // would otherwise look alike.
    EXPECT_EQ(check(c.tool, c.args), c.failure) << c.tool << " " << c.args.dump();
  }
}

// A positive max_chars outside the bounds is corrected in place, so the function works on the
// caller's object and reports no failure. Zero and negative values are still refused, as the table
// above shows.
TEST(McpArgumentCheck, MaxCharsIsClampedNotRefused) {
  json args = {{"url", "a"}, {"max_chars", 500}};
  EXPECT_FALSE(check_tool_arguments(find_tool("browser_navigate")->at("inputSchema"), args));
  // 500 is raised to the lower bound 2000; below, 9000000 is lowered to the upper bound 400000.
  // Reading the value back from args proves that the tool would run with the corrected number.
  EXPECT_EQ(args["max_chars"], 2000);
  args = {{"url", "a"}, {"max_chars", 9000000}};
  EXPECT_FALSE(check_tool_arguments(find_tool("browser_navigate")->at("inputSchema"), args));
  EXPECT_EQ(args["max_chars"], 400000);
  // Bounds are held as doubles but must read as whole numbers in the failure texts: 1 and not 1.0,
  // while 0.5 keeps its fraction. The last value is 2^53 - 1, where a shorter format would round
  // or switch to an exponent.
  EXPECT_EQ(format_bound(1), "1");
  EXPECT_EQ(format_bound(0.5), "0.5");
  EXPECT_EQ(format_bound(9007199254740991.0), "9007199254740991");
}

// Pins the published catalogue by counts, order and shared properties, so adding, removing or
// moving a tool needs matching changes here.
TEST(McpCatalogue, ThirtyToolsWithTheirSharedProperties) {
  const json& tools = mcp_tool_list();
  ASSERT_EQ(tools.size(), 30u);
  std::set<std::string> names;
  int without_required = 0;
  for (const json& t : tools) {
    names.insert(t["name"].get<std::string>());
    const json& props = t["inputSchema"]["properties"];
    EXPECT_TRUE(props.contains("browser") && props.contains("tab")) << t["name"];
    // Three of the four members are read by name in this loop. The schemas are const, so reading a
    // member that is not there is undefined in the JSON library; a tool without required arguments
    // therefore still needs an empty "required" array.
    EXPECT_EQ(t["inputSchema"].size(), 4u);
    EXPECT_EQ(t["inputSchema"]["additionalProperties"], false) << t["name"];
    EXPECT_EQ(t["annotations"]["openWorldHint"], true);
    if (t["inputSchema"]["required"].empty()) ++without_required;
    // The equality works in both directions: browser_design must declare an output schema and
    // every other tool must not.
    EXPECT_EQ(t.contains("outputSchema"), t["name"] == "browser_design");
  }
  // The set drops duplicates, so 30 names out of 30 tools means that no two share a name.
  EXPECT_EQ(names.size(), 30u);
  EXPECT_EQ(without_required, 17);
  EXPECT_EQ(tools[0]["name"], "browser_find");
  EXPECT_EQ(tools[29]["name"], "quorvel_report");
  // JSON arrays compare by position, so this fixes the order of the required arguments as well as
  // their set.
  EXPECT_EQ(find_tool("browser_session")->at("inputSchema")["required"], json::array({"provider", "title", "session_id"}));
  const json& design = find_tool("browser_design")->at("inputSchema")["properties"];
  EXPECT_FALSE(design.contains("output") || design.contains("max_chars"));
  // Only the tools that answer with a snapshot take its output mode.
  for (const char* name : {"browser_tabs", "browser_evaluate", "browser_resize", "browser_session", "browser_cleanup"}) {
    EXPECT_FALSE(find_tool(name)->at("inputSchema")["properties"].contains("output")) << name;
  }
  EXPECT_EQ(find_tool("browser_design")->at("annotations")["readOnlyHint"], false);
  const json& hover = find_tool("browser_hover")->at("inputSchema")["properties"];
  EXPECT_TRUE(hover.contains("readiness") && hover.contains("wait_until") && !hover.contains("settle_ms"));
  const json& snapshot = find_tool("browser_snapshot")->at("inputSchema")["properties"];
  EXPECT_EQ(snapshot["output"]["default"], "full");
  // The schema states no minimum for max_chars, which agrees with the check: a value that is too
  // small is raised, not refused.
  EXPECT_FALSE(snapshot["max_chars"].contains("minimum"));
  // The whole property is compared, so an extra member fails too. The minimum of 1 is what makes
  // the check refuse tab 0.
  EXPECT_EQ(find_tool("browser_find")->at("inputSchema")["properties"]["tab"],
            (json{{"type", "integer"}, {"minimum", 1}, {"description", "Tab number to look for."}}));
  // browser_instances words its "browser" property differently from browser_status, so a change
  // that gives all tools one shared text would be caught here.
  EXPECT_NE(find_tool("browser_instances")->at("inputSchema")["properties"]["browser"]["description"],
            find_tool("browser_status")->at("inputSchema")["properties"]["browser"]["description"]);
  // The lookup is case-sensitive, so a capital letter is enough to miss the tool.
  EXPECT_EQ(find_tool("Browser_status"), nullptr);
  // A second request for the list has to give the same text, member for member, after all the
  // lookups above.
  EXPECT_EQ(mcp_tool_list().dump(), tools.dump());
  // Every parameter, nested ones (a batch step's, a wait's, a usage report's) too, says what it is and what it takes.
  std::function<void(const json&, const std::string&)> described = [&](const json& schema, const std::string& at) {
    // Walks a schema depth first and carries the path for the failure message: a property "tool"
    // inside the items of browser_batch's steps would be reported as browser_batch.steps[].tool.
    // The function is held in a std::function because the lambda calls itself by name, which a
    // plain auto variable would not allow.
    if (!schema.is_object()) return;
    if (auto items = schema.find("items"); items != schema.end()) described(*items, at + "[]");
    auto props = schema.find("properties");
    if (props == schema.end()) return;
    for (const auto& [name, p] : props->items()) {
      EXPECT_TRUE(p.contains("description")) << at << "." << name << " has no description";
      // A property fixed to one value may state "const" in place of a type.
      EXPECT_TRUE(p.contains("type") || p.contains("const")) << at << "." << name << " has no type";
      described(p, at + "." + name);
    }
  };
  for (const json& t : tools) described(t["inputSchema"], t["name"].get<std::string>());
  for (const json& t : tools) {
    const std::string text = t.dump();
    // Searches the full text of each tool, descriptions and schema alike, because the list is
    // meant to read the same on every platform.
    for (const char* platform : {"macOS", "AppKit", "Windows uses", "on Windows"})
      EXPECT_EQ(text.find(platform), std::string::npos) << t["name"] << " names " << platform;
  }
}

TEST(McpToolResult, UnknownToolAndDesignRecords) {
  auto session = new_session_identity({"--agent"});
  // The name is matched as given: the trailing space makes it unknown, and the answer repeats it
  // with the space still there.
  json unknown = call_tool(*session, "browser_status ", json::object());
  EXPECT_EQ(unknown["isError"], true);
  EXPECT_EQ(unknown["content"][0]["text"], "Unknown tool browser_status .");

  // A failed argument check of browser_design is answered as a record with a code and schema
  // version, unlike the bare text of other tools. The text item is the same record in compact
  // JSON, so both forms must be built from one object.
  json design = call_tool(*session, "browser_design", {{"op", 5}});
  EXPECT_EQ(design["isError"], true);
  EXPECT_EQ(design["structuredContent"]["code"], "BROWSER_REQUEST_FAILED");
  EXPECT_EQ(design["structuredContent"]["error"], "op must be a string.");
  EXPECT_EQ(design["structuredContent"]["schema_version"], 1);
  EXPECT_EQ(design["content"][0]["text"], base::dump_compact(design["structuredContent"]));

  // Arguments that are an array are refused before the tool can read any member of them.
  json listed = call_tool(*session, "browser_tabs", json::array({"list"}));
  EXPECT_EQ(listed["isError"], true);
  EXPECT_EQ(listed["content"][0]["text"], "arguments must be an object.");
}

TEST(McpInitialize, VersionIdentityAndInstructions) {
  auto session = new_session_identity({"--agent"});
  struct Case {
    json params;
    std::string version;
  };
  // A supported version is echoed. One that is unknown, has a trailing space, is a number or is
  // missing gets 2025-06-18 instead of an error, so the match is exact and the handshake still
  // succeeds.
  for (const Case& c : std::vector<Case>{{{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
                                         {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"},
                                         {{{"protocolVersion", "2025-11-25"}}, "2025-06-18"},
                                         {{{"protocolVersion", "2025-06-18 "}}, "2025-06-18"},
                                         {{{"protocolVersion", 20250618}}, "2025-06-18"},
                                         {json::object(), "2025-06-18"}}) {
    EXPECT_EQ(initialize_result(*session, c.params)["protocolVersion"], c.version) << c.params.dump();
  }
  // The title wins over the name, and the spaces around it are removed before it is stored in the
  // controller.
  json result = initialize_result(*session, {{"clientInfo", {{"name", "x"}, {"title", "  Claude Desktop  "}}}});
  EXPECT_EQ(session->controller["client"], "Claude Desktop");
  // The size is in bytes and exact, so any edit of the instructions has to update it. The text
  // must also stay on one line.
  EXPECT_EQ(usage_instructions().size(), 7706u);
  EXPECT_EQ(usage_instructions().find('\n'), std::string_view::npos);
  EXPECT_EQ(result["capabilities"], (json{{"tools", {{"listChanged", false}}}}));
  EXPECT_EQ(result["serverInfo"]["name"], "quorvel");
  EXPECT_EQ(result["serverInfo"]["title"], "Quorvel");
  EXPECT_EQ(result["serverInfo"]["version"], "0.2.36");
  const std::string src = result["serverInfo"]["icons"][0]["src"];
  EXPECT_TRUE(src.starts_with("data:image/png;base64,iVBORw0KGgo"));
  (void)initialize_result(*session, {{"clientInfo", {{"name", "other"}, {"title", 3}}}});
  // A title that is not a string leaves the earlier client in place; the name "other" does not
  // step in for it.
  EXPECT_EQ(session->controller["client"], "Claude Desktop");
}

// A session's identity from CODEX_THREAD_ID, and the client's name as initialize and the call metadata give it.
TEST(McpSessionIdentity, ThreadIdAndClientName) {
  ::unsetenv("CODEX_THREAD_ID");
  auto plain = new_session_identity({"--agent"});
  const std::string connection = plain->identity.connection;
  EXPECT_EQ(connection.size(), 24u);
  EXPECT_EQ(connection.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Without a thread id the title is built from the first 8 of the connection's 24 characters, and
  // the absent id and link are explicit nulls.
  EXPECT_EQ(plain->identity.to_json(), (json{{"connection", connection}, {"provider", "MCP client"}, {"session_id", nullptr},
                                            {"title", "Connection " + connection.substr(0, 8)}, {"url", nullptr}}));
  EXPECT_EQ(plain->controller, (json{{"client", "MCP client"}, {"transport", "MCP"}}));
  EXPECT_EQ(plain->task_connection, connection);
  EXPECT_EQ(plain->tab_budget, 32u);

  struct Case {
    std::string thread;
    json provider, session_id, title, url;
  };
  // The title takes the first 8 characters, so "abc-123-DEF4567" gives "Session abc-123-". An id
  // with an underscore and a space is kept as session_id but gets no link. 160 characters are
  // still accepted; with 161 the variable is ignored and the identity falls back to the plain one.
  for (const Case& c : std::vector<Case>{
           {"abc-123-DEF4567", "Codex", "abc-123-DEF4567", "Session abc-123-", "codex://threads/abc-123-DEF4567"},
           {"xyz", "Codex", "xyz", "Session xyz", "codex://threads/xyz"},
           {"a_b c", "Codex", "a_b c", "Session a_b c", nullptr},
           {std::string(160, 'a'), "Codex", std::string(160, 'a'), "Session aaaaaaaa", "codex://threads/" + std::string(160, 'a')},
           {std::string(161, 'a'), "MCP client", nullptr, nullptr, nullptr},
       }) {
    ::setenv("CODEX_THREAD_ID", c.thread.c_str(), 1);
    json id = new_session_identity({"--agent"})->identity.to_json();
    EXPECT_EQ(id["provider"], c.provider) << c.thread;
    EXPECT_EQ(id["session_id"], c.session_id) << c.thread;
    // A null title in a row means it is not compared, because the fallback title contains the
    // generated connection.
    if (!c.title.is_null()) {
      EXPECT_EQ(id["title"], c.title) << c.thread;
    }
    EXPECT_EQ(id["url"], c.url) << c.thread;
  }
  ::setenv("CODEX_THREAD_ID", "thread-1", 1);
  // Made while the variable is set, so this session keeps the Codex identity after the variable is
  // removed.
  auto codex = new_session_identity({"--agent"});
  ::unsetenv("CODEX_THREAD_ID");

  // Unicode white space around the name goes; with a thread id only the client changes.
  detect_client_kind(*plain, "\u00a0 Claude Desktop \u3000");
  EXPECT_EQ(plain->controller["client"], "Claude Desktop");
  EXPECT_EQ(plain->identity.provider, "Claude");
  detect_client_kind(*codex, "Claude Desktop");
  EXPECT_EQ(codex->controller["client"], "Claude Desktop");
  EXPECT_EQ(codex->identity.provider, "Codex");
  detect_client_kind(*plain, " \u2003 ");
  // A name of nothing but white space counts as no name and does not erase the known client.
  EXPECT_EQ(plain->controller["client"], "Claude Desktop");

  // 200 three-byte characters: the client keeps 120 of them, the provider the 26 that fit in 80 bytes.
  std::string euros;
  for (int i = 0; i < 200; ++i) euros += "\u20ac";
  detect_client_kind(*plain, euros);
  // substr counts bytes: 120 characters of 3 bytes are 360, and 26 are 78. A 27th would end at
  // byte 81, and a cut at byte 80 would split it and leave invalid UTF-8.
  EXPECT_EQ(plain->controller["client"], euros.substr(0, 360));
  EXPECT_EQ(plain->identity.provider, euros.substr(0, 78));

  // The call metadata: the same client keeps the usage, another drops it; a reported client is fixed, while a
  // chat target without a report of its own follows the metadata.
  plain->controller["usage"] = {{"input_tokens", 5}};
  // The incoming name is 600 bytes plus spaces while the stored one was cut to 360. The usage
  // survives only if the name is trimmed and cut before the two are compared.
  record_client_usage(*plain, "  " + euros);
  EXPECT_TRUE(plain->controller.contains("usage"));
  record_client_usage(*plain, "Other client");
  EXPECT_FALSE(plain->controller.contains("usage"));
  EXPECT_EQ(plain->controller["client"], "Other client");
  plain->chat_targets.emplace("t", new_session_identity({"--agent"}));
  // Set by hand here; in the tools it is browser_set_controller with a client that sets it. The
  // chat target is a session of its own and its flag is left alone, so the next call changes the
  // target and not the parent.
  plain->controller_client_fixed = true;
  record_client_usage(*plain, "Third client");
  EXPECT_EQ(plain->controller["client"], "Other client");
  EXPECT_EQ(plain->chat_targets.at("t")->controller["client"], "Third client");
}

}  // namespace
}  // namespace quorvel::mcp
