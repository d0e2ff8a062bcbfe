// A scripted MCP server over standard input and output for the connect command's tests. The first
// argument picks its behaviour; it reports what it received on standard error, one line per message, so
// a test can see what reached it (the connect command passes standard error through).
//
//   basic          tools "echo" (text back) and "env" (its environment as structured content)
//   pages          the catalogue in three pages; "last" is only on the third
//   endless        every page names a next cursor
//   huge-pages     every page holds a 1 MiB tool and names a next cursor
//   big-catalogue [N] 3,000 tools in N pages (15 when not given), each with 20 described parameters: about
//                  15 MiB in all
//   flood          answers tools/list with 5,000 requests of its own, then stops reading
//   one-big-page KIND  answers tools/list with one message of about 63 MiB whose tool list is all KIND
//                  ("{}", "[]" or "0"), or with "small" a valid catalogue of about 12 MiB of small tools;
//                  written as text, so the server itself holds no tree of it
//   input-required every call asks for a repeat without requests; the times of the calls are logged
//   is-error       "fail" answers with isError true
//   slow-handshake MS: answers initialize after MS milliseconds
//   slow-list MS   answers tools/list after MS milliseconds
//   version V      answers initialize with protocol version V
//   stubborn       ignores SIGTERM, otherwise basic
//   exit           exits at once
//   pid-file PATH [MODE [PARAM]]  writes its pid to PATH, then acts as MODE (basic when none)
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

extern char** environ;

using json = nlohmann::json;

namespace {

std::string mode;
std::string param;

void send(const json& m) {
  std::cout << m.dump() << "\n" << std::flush;
}

json tool(const std::string& name) {
  return {{"name", name}, {"description", "the " + name + " tool"}, {"inputSchema", {{"type", "object"}}}};
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

json list(const json& params) {
  if (mode == "pages") {
    std::string cursor = params.is_object() && params.contains("cursor") ? params["cursor"].get<std::string>() : "";
    if (cursor.empty()) return {{"tools", {tool("first"), tool("second")}}, {"nextCursor", "p2"}};
    if (cursor == "p2") return {{"tools", {tool("third")}}, {"nextCursor", "p3"}};
    return {{"tools", {tool("last")}}};
  }
  if (mode == "endless") return {{"tools", {tool("again")}}, {"nextCursor", "more"}};
  if (mode == "big-catalogue") {
    int page = params.is_object() && params.contains("cursor") ? std::stoi(params["cursor"].get<std::string>()) : 0;
    const int pages = param.empty() ? 15 : std::stoi(param);
    json tools = json::array();
    for (int t = 0; t < 3000 / pages; ++t) {
      json properties = json::object();
      for (int p = 0; p < 20; ++p)
        properties["parameter_" + std::to_string(p)] = {{"type", "string"},
                                                       {"description", std::string(210, static_cast<char>('a' + p))}};
      json one = tool("tool_" + std::to_string(page) + "_" + std::to_string(t));
      one["inputSchema"] = {{"type", "object"}, {"properties", std::move(properties)}};
      tools.push_back(std::move(one));
    }
    json out = {{"tools", std::move(tools)}};
    if (page + 1 < pages) out["nextCursor"] = std::to_string(page + 1);
    return out;
  }
  if (mode == "huge-pages") {
    json big = tool("big");
    big["description"] = std::string(1 << 20, 'd');
    return {{"tools", {big}}, {"nextCursor", "more"}};
  }
  if (mode == "slow-list") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(param)));
  json echo = tool("echo");
  echo["annotations"] = {{"readOnlyHint", true}, {"unknownHint", 1}};
  echo["x-extension"] = 1;
  return {{"tools", {echo, tool("env"), tool("fail")}}};
}

json call(const json& params) {
  std::string name = params.value("name", "");
  if (mode == "input-required") {
    std::cerr << "call-at " << now_ms() << std::endl;
    return {{"resultType", "input_required"}, {"requestState", "s"}};
  }
  if (name == "echo") return {{"content", {{{"type", "text"}, {"text", params["arguments"].dump()}}}}};
  if (name == "fail") return {{"content", {{{"type", "text"}, {"text", "it broke"}}}}, {"isError", true}};
  if (name == "env") {
    json vars = json::object();
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      auto eq = entry.find('=');
      vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return {{"content", json::array()}, {"structuredContent", vars}, {"_meta", {{"m", 1}}}};
  }
  return {{"content", json::array()}};
}

}  // namespace

int main(int argc, char** argv) {
  mode = argc > 1 ? argv[1] : "basic";
  param = argc > 2 ? argv[2] : "";
  if (mode == "pid-file") {
    std::ofstream(param) << getpid() << "\n";
    mode = argc > 3 ? argv[3] : "basic";
    param = argc > 4 ? argv[4] : "";
  }
  if (mode == "exit") return 3;
  if (mode == "stubborn") {
    signal(SIGTERM, SIG_IGN);
    mode = "basic";
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    json m = json::parse(line, nullptr, false);
    if (m.is_discarded()) continue;
    std::string method = m.value("method", "");
    // One write per line: the connector shares this standard error, and its own lines must not land
    // inside ours.
    std::string said = "got " + (method.empty() ? std::string("answer") : method) + " " +
                       (m.contains("params") ? m["params"].dump() : "") + "\n";
    std::cerr.write(said.data(), static_cast<std::streamsize>(said.size()));
    std::cerr.flush();
    if (!m.contains("id") || method.empty()) continue;
    json reply = {{"jsonrpc", "2.0"}, {"id", m["id"]}};
    if (method == "initialize") {
      if (mode == "slow-handshake") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(param)));
      // A request of the server's own before the answer: the client must answer "method not found".
      send({{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"method", "roots/list"}});
      reply["result"] = {{"protocolVersion", mode == "version" ? param : std::string("2025-11-25")},
                         {"capabilities", {{"tools", json::object()}}},
                         {"serverInfo", {{"name", "fake"}, {"version", "1"}}}};
    } else if (method == "tools/list" && mode == "deep") {
      std::cout << R"({"jsonrpc":"2.0","id":)" << m["id"].dump() << R"(,"result":{"tools":)" << std::string(100000, '[')
                << std::string(100000, ']') << "}}\n"
                << std::flush;
      continue;
    } else if (method == "tools/list" && mode == "one-big-page") {
      std::string text = R"({"jsonrpc":"2.0","id":)" + m["id"].dump() + R"(,"result":{"tools":[)";
      if (param == "small") {
        for (int i = 0; text.size() < (12u << 20); ++i)
          text += (i ? "," : "") + tool("t" + std::to_string(i)).dump();
      } else {
        const std::size_t count = (63u << 20) / (param.size() + 1);
        text.reserve(text.size() + count * (param.size() + 1) + 8);
        for (std::size_t i = 0; i < count; ++i) (text += param) += ',';
        text.pop_back();
      }
      text += "]}}\n";
      std::cout << text << std::flush;
      continue;
    } else if (method == "tools/list" && mode == "flood") {
      // Requests the client must answer while this server reads nothing more: its answers fill the pipe.
      std::string burst;
      for (int i = 0; i < 5000; ++i) burst += json{{"jsonrpc", "2.0"}, {"id", "f" + std::to_string(i)}, {"method", "ping"}}.dump() + "\n";
      std::cout << burst << std::flush;
      std::this_thread::sleep_for(std::chrono::seconds(600));
      return 0;
    } else if (method == "tools/list") {
      reply["result"] = list(m.value("params", json::object()));
    } else if (method == "tools/call") {
      reply["result"] = call(m["params"]);
    } else {
      reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
    }
    send(reply);
  }
  return 0;
}
