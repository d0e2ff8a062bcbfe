// The request loop through the quorvel-mcp executable, with a stub browser in a temporary profile.
#include <signal.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <sstream>
#include <thread>

#include "mcp/control_stub.h"
#include "test_support/run_process.h"

namespace quorvel::mcp {
namespace {

using base::json;
using testing::ControlStub;

std::vector<json> lines_of(const std::string& out) {
  std::vector<json> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

std::string call(const std::string& id, const std::string& tool, const json& args, const json& meta = nullptr) {
  json params = {{"name", tool}, {"arguments", args}};
  if (!meta.is_null()) params["_meta"] = meta;
  return json{{"jsonrpc", "2.0"}, {"id", json::parse(id)}, {"method", "tools/call"}, {"params", params}}.dump() + "\n";
}

std::string request(const std::string& id, const std::string& method) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + "\"}\n";
}

class McpServer : public ::testing::Test {
 protected:
  McpServer() : stub(dir.path()) {
    stub.publish();
    stub.answer("status", {{"active_tab", 1}});
    stub.answer("snapshot", {{"url", "u"}, {"title", "t"}, {"snapshot", "- x"}});
    // "wait_for" holds until the browser is asked to cancel it (or 20 s pass).
    stub.set("wait_for", [this](const json& body) {
      std::unique_lock lock(mu);
      waiting_token = body.value("_request_id", "");
      waiting.notify_all();
      cancelled.wait_for(lock, std::chrono::seconds(20), [&] { return !cancelled_token.empty(); });
      return test::HttpResponse::json(R"({"ok":false,"error":"cancelled by the client"})");
    });
    stub.set("cancel", [this](const json& body) {
      // A request with a 1 ms deadline queued before the cancelled one is to find its deadline passed when
      // its turn comes: the cancelled call ends no sooner than that. (A deadline is counted in whole
      // milliseconds, so a fast machine could otherwise reach it in under one.)
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      std::lock_guard lock(mu);
      cancelled_token = body.value("request_id", "");
      ++cancels;
      cancelled.notify_all();
      return test::HttpResponse::json(R"({"ok":true,"result":{}})");
    });
  }

  test::ProcessOptions options(std::optional<std::string> input = std::nullopt) {
    test::ProcessOptions o;
    o.env = {{"QUORVEL_PROFILE_DIR", dir.path().string()}, {"XDG_DATA_HOME", (dir.path() / "data").string()}};
    o.stdin_text = std::move(input);
    o.keep_stdin_open = !o.stdin_text;
    o.timeout = std::chrono::seconds(60);
    return o;
  }
  // Waits until the stub's "wait_for" runs.
  bool wait_for_waiting() {
    std::unique_lock lock(mu);
    return waiting.wait_for(lock, std::chrono::seconds(30), [&] { return !waiting_token.empty(); });
  }

  test::TempDir dir;
  ControlStub stub;
  std::mutex mu;
  std::condition_variable waiting, cancelled;
  std::string waiting_token, cancelled_token;
  int cancels = 0;
};

TEST_F(McpServer, EndOfInputCancelsWhatIsPending) {
  test::ChildProcess child(QUORVEL_MCP_EXECUTABLE, {"mcp"}, options());
  child.write_stdin(call("\"slow\"", "browser_wait_for", {{"text", "x"}}));
  ASSERT_TRUE(wait_for_waiting());
  child.write_stdin(request("1", "initialize") + request("2", "initialize") + request("\"p\"", "ping"));
  ASSERT_TRUE(child.wait_for_output(R"("id":"p")"));
  child.close_stdin();
  auto done = child.wait();
  ASSERT_TRUE(done.exited(0)) << done.err;
  std::map<std::string, json> by_id;
  for (const json& line : lines_of(done.out)) by_id[line["id"].dump()] = line;
  EXPECT_EQ(by_id["\"slow\""]["result"]["content"][0]["text"], "cancelled by the client");
  EXPECT_EQ(by_id["1"]["error"]["message"], "Session closed before execution");
  EXPECT_EQ(by_id["2"]["error"]["message"], "Session closed before execution");
  std::lock_guard lock(mu);
  EXPECT_EQ(cancels, 3);
  // The session is ended at the browser on the way out.
  auto ops = stub.ops();
  EXPECT_NE(std::find(ops.begin(), ops.end(), "session.disconnect"), ops.end());
}

TEST_F(McpServer, AnswersInOrderAndRefusesWhatCannotRun) {
  test::ChildProcess child(QUORVEL_MCP_EXECUTABLE, {"mcp"}, options());
  auto write = [&](const std::string& text) { child.write_stdin(text); };
  write(call("\"slow\"", "browser_wait_for", {{"text", "x"}}));
  ASSERT_TRUE(wait_for_waiting());
  std::string burst = request("\"slow\"", "ping");
  burst += call("\"late\"", "browser_get_text", {{"tab", 1}}, {{"quorvel/deadlineMs", 1}});
  // With "slow", "late", 1 to 29 and 91 the table holds 32: the next request finds the queue full. The
  // client's response (90) takes no place and gets no reply.
  for (int i = 1; i <= 29; ++i) burst += request(std::to_string(i), "initialize");
  burst += R"({"id":90,"result":{}})" "\n" + request("91", "resources/list");
  burst += request("31", "initialize") + request("\"p\"", "ping");
  burst += R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])" "\n";
  burst += R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"slow"}})" "\n";
  burst += R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"slow"}})" "\n";
  write(burst);
  ASSERT_TRUE(child.wait_for_output(R"("id":91,)"));
  child.close_stdin();
  auto done = child.wait();
  ASSERT_TRUE(done.exited(0)) << done.err;
  std::map<std::string, json> by_id;
  for (const json& line : lines_of(done.out)) by_id[line["id"].dump()] = line;
  EXPECT_EQ(by_id["\"slow\""]["result"]["isError"], true);
  EXPECT_EQ(by_id["\"slow\""]["result"]["content"][0]["text"], "cancelled by the client");
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(cancelled_token, waiting_token);
  EXPECT_EQ(by_id["\"late\""]["error"]["message"], "Request cancelled or deadline exceeded before execution");
  EXPECT_EQ(by_id["\"p\""]["result"], json::object());
  EXPECT_EQ(by_id["31"]["error"]["message"], "Browser queue full.");
  EXPECT_FALSE(by_id.contains("90"));
  EXPECT_EQ(by_id["91"]["error"]["code"], -32601);
  EXPECT_EQ(by_id["1"]["result"]["serverInfo"]["name"], "quorvel");
  // The ping that reused "slow" came while "slow" was still registered.
  int duplicates = 0;
  for (const json& line : lines_of(done.out))
    if (line.contains("error") && line["error"]["message"] == "Duplicate executing request ID") ++duplicates;
  EXPECT_EQ(duplicates, 1);
}

TEST_F(McpServer, BatchAnswersComeAsOneLineInCompletionOrder) {
  auto element = [](std::string line) { return line.substr(0, line.size() - 1); };
  test::ChildProcess child(QUORVEL_MCP_EXECUTABLE, {"mcp"}, options());
  child.write_stdin("[" + element(request("1", "tools/list")) + "," + element(call("2", "browser_snapshot", json::object())) +
                    "," + element(request("3", "ping")) + ",1]\n");
  ASSERT_TRUE(child.wait_for_output(R"("id":2,)"));
  child.write_stdin("[]\n[1]\n" R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])" "\n" + request("4", "ping"));
  ASSERT_TRUE(child.wait_for_output(R"("id":4,)"));
  child.close_stdin();
  auto done = child.wait();
  ASSERT_TRUE(done.exited(0)) << done.err;
  auto lines = lines_of(done.out);
  ASSERT_EQ(lines.size(), 4u) << done.out;
  ASSERT_TRUE(lines[0].is_array());
  ASSERT_EQ(lines[0].size(), 4u);
  // The reader answers tools/list, ping and the invalid element at once; the snapshot waits its turn.
  EXPECT_EQ(lines[0][0]["id"], 1);
  EXPECT_EQ(lines[0][1]["id"], 3);
  EXPECT_EQ(lines[0][2]["error"]["message"], "Invalid Request: expected a JSON-RPC object");
  EXPECT_EQ(lines[0][3]["id"], 2);
  EXPECT_EQ(lines[0][3]["result"]["content"][0]["text"], "Page: u\nTitle: t\n\n```yaml\n- x\n```");
  EXPECT_EQ(lines[1]["error"]["message"], "Invalid Request: empty batch");
  EXPECT_EQ(lines[2][0]["error"]["message"], "Invalid Request: expected a JSON-RPC object");
  EXPECT_EQ(lines[3]["id"], 4);  // the notification-only batch wrote nothing
}

TEST_F(McpServer, StatusShortcutAnswersWhileACallRuns) {
  stub.answer("status", {{"active_tab", 1}, {"version", "x"}});
  test::ChildProcess child(QUORVEL_MCP_EXECUTABLE, {"mcp"}, options());
  child.write_stdin(call("1", "browser_wait_for", {{"text", "x"}}));
  ASSERT_TRUE(wait_for_waiting());
  child.write_stdin(call("2", "browser_status", json::object()));
  ASSERT_TRUE(child.wait_for_output(R"("id":2)"));
  EXPECT_NE(child.out_so_far().find(R"(\"version\":\"x\")"), std::string::npos) << child.out_so_far();
  // A "browser" that is no target is read as none: the default browser answers, at once too.
  child.write_stdin(call("3", "browser_status", {{"browser", 42}}) + call("4", "browser_status", {{"browser", "no target"}}));
  ASSERT_TRUE(child.wait_for_output(R"("id":3)"));
  ASSERT_TRUE(child.wait_for_output(R"("id":4)"));
  for (const json& line : lines_of(child.out_so_far())) {
    if (line["id"] == 3 || line["id"] == 4) {
      EXPECT_EQ(line["result"]["isError"], false) << line.dump();
      EXPECT_NE(line["result"]["content"][0]["text"].get<std::string>().find(R"("version":"x")"), std::string::npos);
    }
  }
  // SIGTERM: the running call is cancelled at the browser and the process ends with 128 + 15.
  child.signal(SIGTERM);
  auto done = child.wait();
  EXPECT_EQ(done.exit_status, 143) << done.err;
  EXPECT_EQ(cancelled_token, waiting_token);
}

// Once the conversation has used a browser target, a status call without one (or with one that is no
// target) is asked to name it; a browser that does not answer the status call is reported unavailable.
TEST_F(McpServer, StatusShortcutTexts) {
  stub.publish_window(testing::kStubWindow);
  test::ChildProcess child(QUORVEL_MCP_EXECUTABLE, {"mcp"}, options());
  const std::string target = std::string(testing::kStubWindow) + ":1:" + std::string(48, '0');
  child.write_stdin(call("1", "browser_get_text", {{"browser", target}}));
  ASSERT_TRUE(child.wait_for_output(R"("id":1)"));
  child.write_stdin(call("2", "browser_status", json::object()) + call("3", "browser_status", {{"browser", 42}}));
  ASSERT_TRUE(child.wait_for_output(R"("id":3)"));
  stub.set("status", [](const json&) { return test::HttpResponse::json(R"({"ok":false,"error":"stopped"})"); });
  child.write_stdin(call("4", "browser_status", {{"browser", target}}));
  ASSERT_TRUE(child.wait_for_output(R"("id":4)"));
  child.close_stdin();
  auto done = child.wait();
  ASSERT_TRUE(done.exited(0)) << done.err;
  std::map<std::string, json> by_id;
  for (const json& line : lines_of(done.out)) by_id[line["id"].dump()] = line;
  for (const char* id : {"2", "3"}) {
    EXPECT_EQ(by_id[id]["result"], (json{{"content", json::array({{{"type", "text"},
                                                                   {"text", "Include this conversation's browser target on browser_status."}}})},
                                         {"isError", true}}))
        << id;
  }
  EXPECT_EQ(by_id["4"]["result"],
            (json{{"content", json::array({{{"type", "text"},
                                            {"text", "This browser window is unavailable or control was stopped. Copy a "
                                                     "new connection prompt in Quorvel."}}})},
                  {"isError", true}}));
}

TEST_F(McpServer, SignalEndsTheProcessAfterItsGraceWhenTheBrowserIgnoresTheCancel) {
  // This browser takes the cancel and goes on with the call: only the signal path's own end stops the server.
  auto released = std::make_shared<std::atomic<bool>>(false);
  stub.set("wait_for", [this, released](const json& body) {
    {
      std::lock_guard lock(mu);
      waiting_token = body.value("_request_id", "");
    }
    waiting.notify_all();
    while (!released->load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return test::HttpResponse::json(R"({"ok":true,"result":{"waited_ms":0}})");
  });
  struct Release {
    std::shared_ptr<std::atomic<bool>> flag;
    ~Release() { flag->store(true); }
  } release_at_end{released};
  test::ChildProcess child(QUORVEL_MCP_EXECUTABLE, {"mcp"}, options());
  child.write_stdin(call("1", "browser_wait_for", {{"text", "x"}}));
  ASSERT_TRUE(wait_for_waiting());
  const auto signalled = std::chrono::steady_clock::now();
  child.signal(SIGTERM);
  auto done = child.wait();
  const auto took = std::chrono::steady_clock::now() - signalled;
  released->store(true);
  EXPECT_EQ(done.exit_status, 143) << done.err;
  EXPECT_EQ(done.out.find(R"("id":1)"), std::string::npos) << "the held call was answered: " << done.out;
  std::lock_guard lock(mu);
  EXPECT_EQ(cancelled_token, waiting_token);
  // The cancel had its five seconds to reach the browser before the server gave up on the call.
  EXPECT_GE(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quorvel::mcp
