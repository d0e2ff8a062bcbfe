// "tools", "call" and "login" against peers on 127.0.0.1: streamable HTTP with event streams and JSON
// answers, the session id and protocol version headers, the DELETE at the end, the login text for
// servers that want a sign-in, the sign-in itself through a default-browser handler, refresh, issuer
// changes and "disconnect".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include <gtest/gtest.h>

#include "base/json.h"
#include "connectors/credentials.h"
#include "connectors/server_message.h"
#include "consent_follower.h"
#include "fake_http_servers.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"

namespace qt = quorvel::test;
namespace qc = quorvel::connectors;
using quorvel::base::json;

namespace {

// A server's side of the handshake: it answers initialize and takes every notification; `list` answers the
// tools/list request it is given.
qt::HttpHandler mcp_route(
    std::function<qt::HttpResponse(const json& request)> list) {
  return [list = std::move(list)](const qt::HttpRequest& r) {
    auto m = json::parse(r.body, nullptr, false);
    const std::string method = m.is_object() ? m.value("method", "") : "";
    if (method == "initialize")
      return qt::HttpResponse::json(R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25",)"
                                    R"("capabilities":{},"serverInfo":{"name":"s","version":"1"}}})");
    if (method != "tools/list") return qt::HttpResponse::text(202, "");
    return list(m);
  };
}

class HttpConnector : public testing::Test {
 protected:
  void SetUp() override { qt::install_consent_follower(dir_.path(), options_); }
  void TearDown() override {
    for (const auto& [name, url] : stored_) (void)store(name, url).clear();
  }

  std::string registry(const std::string& url, const std::string& name = "web") {
    std::string path = (dir_.path() / "registry.json").string();
    std::ofstream(path) << json{{"connectors", {{name, {{"transport", "http"}, {"url", url}}}}}}.dump();
    stored_.emplace_back(name, url);
    return path;
  }
  qc::KeychainStore store(const std::string& name, const std::string& url) {
    return qc::KeychainStore(quorvel::platform::secret_service_keychain(), name, url);
  }
  qt::ProcessResult connect(std::vector<std::string> args, bool scaled = false) {
    args.insert(args.begin(), "connect");
    return scaled ? qt::run_process(CONNECT_TESTING, args, options_) : qt::run_quorvel(args, options_);
  }
  static std::vector<qt::HttpRequest> of(const std::vector<qt::HttpRequest>& all, std::string_view method) {
    std::vector<qt::HttpRequest> out;
    for (const auto& r : all)
      if (r.method == method) out.push_back(r);
    return out;
  }

  qt::TempDir dir_;
  qt::ProcessOptions options_;
  std::vector<std::pair<std::string, std::string>> stored_;
};

TEST_F(HttpConnector, ToolsAndCallOverEventStreamsAndJson) {
  for (bool events : {true, false}) {
    SCOPED_TRACE(events ? "event stream" : "json");
    qt::FakeMcpHttp server(nullptr, events);
    std::string reg = registry(server.url());
    auto tools = connect({"--config", reg, "--approve", "web:connect", "tools", "web"});
    ASSERT_TRUE(tools.exited(0)) << tools.err;
    EXPECT_EQ(tools.out, "[\n  {\n    \"inputSchema\": {\n      \"type\": \"object\"\n    },\n    \"name\": \"echo\"\n  }\n]\n");
    auto call = connect({"--config", reg, "--approve", "web:connect", "--approve", "web:tool:echo", "call", "web", "echo",
                         R"({"message":"hi"})"});
    ASSERT_TRUE(call.exited(0)) << call.err;
    EXPECT_EQ(json::parse(call.out)["content"][0]["text"], R"({"message":"hi"})");

    auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    // The handshake goes without the session's headers; everything after it carries both.
    EXPECT_FALSE(seen[0].header("Mcp-Session-Id"));
    EXPECT_EQ(seen[0].header("Accept"), "application/json, text/event-stream");
    for (std::size_t i = 1; i < seen.size(); ++i) {
      if (seen[i].method == "POST" && json::parse(seen[i].body).value("method", "") == "initialize") continue;
      EXPECT_EQ(seen[i].header("Mcp-Session-Id"), "session-1") << i;
      EXPECT_EQ(seen[i].header("MCP-Protocol-Version"), "2025-11-25") << i;
    }
    EXPECT_EQ(of(seen, "DELETE").size(), 2u);  // one per command
    // No sign-in was looked for.
    for (const auto& r : seen) EXPECT_FALSE(r.path.starts_with("/.well-known")) << r.path;
  }
}

// Without a Secret Service to ask: a server that wants no sign-in is still reached, one that wants one
// gets the store's failure (what it holds is unknown), and a port nobody listens on says so.
TEST_F(HttpConnector, NoKeyringIsAskedOnlyWhenTheServerWantsASignIn) {
  options_.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/quorvel-no-bus";
  qt::FakeMcpHttp open(nullptr, false);
  auto tools = connect({"--config", registry(open.url()), "--approve", "web:connect", "tools", "web"});
  EXPECT_TRUE(tools.exited(0)) << tools.err;
  EXPECT_EQ(json::parse(tools.out)[0]["name"], "echo");

  qt::FakeAuthServer auth;
  qt::FakeMcpHttp guarded(&auth);
  auto refused = connect({"--config", registry(guarded.url()), "--approve", "web:connect", "tools", "web"});
  EXPECT_TRUE(refused.exited(1));
  EXPECT_EQ(refused.err, "error: OAuth credential store failed: Cannot access OS credential store\n");
  stored_.clear();  // nothing was stored, and the store cannot be reached to clear it
}

TEST_F(HttpConnector, AClosedPortSaysTheConnectionWasRefused) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length), 0);
  // Bound and never listening: connections to the port are refused while the test holds it.
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/mcp";
  auto r = connect({"--config", registry(url), "--approve", "web:connect", "tools", "web"});
  ::close(fd);
  EXPECT_TRUE(r.exited(1));
  EXPECT_EQ(r.err, "error: Cannot connect: " + url + " refused the connection; check that the server is running\n");
}

TEST_F(HttpConnector, ServersThatWantMoreGiveTheLoginText) {
  qt::FakeAuthServer auth;
  qt::FakeMcpHttp guarded(&auth);
  qt::HttpServer redirecting;
  redirecting.route("/mcp", [&](const qt::HttpRequest&) { return qt::HttpResponse::redirect(307, guarded.url()); });
  for (const std::string& url : {guarded.url(), redirecting.url("/mcp")}) {
    SCOPED_TRACE(url);
    auto r = connect({"--config", registry(url), "--approve", "web:connect", "tools", "web"});
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: Cannot connect; an authenticated server may require `login` first\n");
  }
  // The redirect was not followed.
  EXPECT_EQ(guarded.requests().size(), 1u);
}

TEST_F(HttpConnector, LoginThenToolsThenDisconnect) {
  qt::FakeAuthServer auth;
  qt::FakeMcpHttp server(&auth);
  std::string reg = registry(server.url());
  auto login = connect({"--config", reg, "--approve", "web:login", "login", "web"});
  ASSERT_TRUE(login.exited(0)) << login.err;
  EXPECT_EQ(login.out, "");
  EXPECT_EQ(login.err, "");
  EXPECT_EQ(qt::followed_page(dir_.path()), "Connected to Quorvel. You can close this tab.");

  auto stored = store("web", server.url()).load();
  ASSERT_TRUE(stored && *stored) << (stored ? "nothing stored" : stored.error().to_string());
  EXPECT_EQ((*stored)->issuer, auth.issuer());
  ASSERT_TRUE((*stored)->token_response);
  EXPECT_EQ((*stored)->granted_scopes, (std::vector<std::string>{"mcp"}));
  EXPECT_EQ(auth.resource_seen, server.url());
  // The client registered itself as a public client with the loopback redirect.
  for (const auto& r : auth.requests()) {
    if (r.path != "/register") continue;
    auto body = json::parse(r.body);
    EXPECT_EQ(body["client_name"], "Quorvel");
    EXPECT_EQ(body["token_endpoint_auth_method"], "none");
    EXPECT_TRUE(body["redirect_uris"][0].get<std::string>().starts_with("http://127.0.0.1:"));
  }

  auto tools = connect({"--config", reg, "--approve", "web:connect", "tools", "web"});
  ASSERT_TRUE(tools.exited(0)) << tools.err;
  EXPECT_NE(tools.out.find("\"echo\""), std::string::npos);

  auto gone = connect({"--config", reg, "disconnect", "web"});
  EXPECT_TRUE(gone.exited(0)) << gone.err;
  EXPECT_FALSE(*store("web", server.url()).load());
  auto again = connect({"--config", reg, "disconnect", "web"});  // nothing stored: still fine
  EXPECT_TRUE(again.exited(0));
}

TEST_F(HttpConnector, ExpiringTokensAreRefreshedAndTheRotationStored) {
  qt::FakeAuthServer auth("", 5);  // 5 s tokens are inside the refresh margin at once
  qt::FakeMcpHttp server(&auth);
  std::string reg = registry(server.url());
  ASSERT_TRUE(connect({"--config", reg, "--approve", "web:login", "login", "web"}).exited(0));
  std::string first = (*store("web", server.url()).load())->token_response->refresh_token.value_or("");
  auto tools = connect({"--config", reg, "--approve", "web:connect", "tools", "web"});
  ASSERT_TRUE(tools.exited(0)) << tools.err;
  EXPECT_GE(auth.refreshes(), 1);
  std::string now = (*store("web", server.url()).load())->token_response->refresh_token.value_or("");
  EXPECT_NE(now, first);
  EXPECT_EQ(now, auth.last_refresh_token());
}

TEST_F(HttpConnector, AnotherIssuerRewritesOrRemovesTheEntry) {
  qt::FakeAuthServer first;
  qt::FakeAuthServer second;
  qt::FakeMcpHttp server(&second);
  std::string reg = registry(server.url());
  qc::ConnectorCredentials old{.client_id = "", .token_response = qc::TokenResponse{.access_token = "old", .token_type = "bearer"},
                               .granted_scopes = {"mcp"}, .token_received_at = 1, .issuer = first.issuer()};
  for (const std::string& client_id : {std::string("https://client.example/id"), std::string("client-7")}) {
    SCOPED_TRACE(client_id);
    old.client_id = client_id;
    ASSERT_TRUE(store("web", server.url()).save(old));
    auto r = connect({"--config", reg, "--approve", "web:connect", "tools", "web"});
    EXPECT_EQ(r.err, "error: Cannot connect; an authenticated server may require `login` first\n");
    auto now = store("web", server.url()).load();
    ASSERT_TRUE(now);
    if (client_id.starts_with("https://")) {
      ASSERT_TRUE(*now);
      EXPECT_EQ(qc::serialize_credentials(**now),
                R"({"client_id":"https://client.example/id","token_response":null,"granted_scopes":[],"token_received_at":null,"issuer":")" +
                    second.issuer() + R"("})");
    } else {
      EXPECT_FALSE(*now);
    }
  }
}

TEST_F(HttpConnector, SignInRefusals) {
  qt::FakeAuthServer plain_only;
  plain_only.announce_s256 = false;
  qt::FakeMcpHttp server(&plain_only);
  auto r = connect({"--config", registry(server.url()), "--approve", "web:login", "login", "web"});
  EXPECT_TRUE(r.exited(1));
  EXPECT_EQ(r.err, "error: OAuth sign-in failed: the authorization server does not support PKCE with S256\n");
  EXPECT_FALSE(*store("web", server.url()).load());

  auto approvals = connect({"--config", registry(server.url()), "login", "web"});
  EXPECT_EQ(approvals.err, "error: Approval required: --approve web:login\n");

  // Metadata that describes another resource is not used (RFC 9728 section 3.3).
  qt::FakeAuthServer auth;
  for (std::string other : {"https://elsewhere.example/mcp", "RESOURCE/other", "RESOURCE/"}) {
    qt::FakeMcpHttp resource_server(&auth);
    if (other.starts_with("RESOURCE")) other = resource_server.url() + other.substr(8);
    resource_server.resource_override = other;
    auto refused = connect({"--config", registry(resource_server.url()), "--approve", "web:login", "login", "web"});
    EXPECT_TRUE(refused.exited(1)) << other;
    EXPECT_EQ(refused.err, "error: OAuth sign-in failed: the protected resource's metadata names another resource: " + other + "\n");
    EXPECT_FALSE(*store("web", resource_server.url()).load());
  }

  // No default browser to ask: the consent page cannot be opened, the desktop's reason follows, nothing is kept.
  qt::FakeMcpHttp unopened(&auth);
  options_.env["XDG_CONFIG_HOME"] = (dir_.path() / "no-config").string();
  options_.env["XDG_CONFIG_DIRS"] = (dir_.path() / "no-config").string();
  auto no_browser = connect({"--config", registry(unopened.url()), "--approve", "web:login", "login", "web"});
  EXPECT_TRUE(no_browser.exited(1));
  EXPECT_TRUE(no_browser.err.starts_with("error: Cannot open the provider's consent page: ")) << no_browser.err;
  EXPECT_GT(no_browser.err.size(), std::string("error: Cannot open the provider's consent page: \n").size());
  EXPECT_FALSE(*store("web", unopened.url()).load());
}

// A server whose every answer, metadata and MCP messages alike, is nested 100,000 deep: the command ends
// with its error instead of a crash.
TEST_F(HttpConnector, DeepAnswersEndTheCommandWithAnError) {
  qt::HttpServer deep;
  const std::string body = "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  deep.set_fallback([&](const qt::HttpRequest&) { return qt::HttpResponse::json(body); });
  const std::string reg = registry(deep.url("/mcp"));
  auto login = connect({"--config", reg, "--approve", "web:login", "login", "web"});
  EXPECT_TRUE(login.exited(1)) << login.err;
  EXPECT_EQ(login.err, "error: OAuth sign-in failed: no authorization server metadata was found\n");
  auto tools = connect({"--config", reg, "--approve", "web:connect", "tools", "web"});
  EXPECT_TRUE(tools.exited(1)) << tools.err;
  EXPECT_TRUE(tools.err.starts_with("error: ")) << tools.err;
}

// A tool list of more values than one message may hold ends the command with that reason, over JSON and
// over an event stream alike, before the message's tree is built.
TEST_F(HttpConnector, AMessageOfTooManyValuesEndsTheCommand) {
  std::string zeros = "0";
  using qc::kMaxMessageValues;
  zeros.reserve(2 * kMaxMessageValues);
  for (std::size_t i = 1; i < kMaxMessageValues; ++i) zeros += ",0";
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "event stream" : "JSON");
    qt::HttpServer server;
    server.route("/mcp", mcp_route([&](const json& m) {
      const std::string answer = R"({"jsonrpc":"2.0","id":)" + m["id"].dump() + R"(,"result":{"tools":[)" + zeros + "]}}";
      if (!streamed) return qt::HttpResponse::json(answer);
      return qt::HttpResponse::text(200, "data: " + answer + "\n\n", "text/event-stream");
    }));
    auto r = connect({"--config", registry(server.url("/mcp")), "--approve", "web:connect", "tools", "web"});
    EXPECT_TRUE(r.exited(1)) << r.err;
    EXPECT_EQ(r.err, "error: Mcp error: a message from the server is past its bounds: invalid JSON: holds more than 2000000 "
                     "values\n");
  }
}

// A server that answers every POST, the client's own replies among them, with a request of its own: the
// client answers the requests that come with the answer to its request, and no further.
TEST_F(HttpConnector, RequestsInTheAnswerToAReplyAreNotAnswered) {
  qt::HttpServer server;
  std::atomic<int> replies{0};
  server.route("/mcp", [&](const qt::HttpRequest& r) {
    auto m = json::parse(r.body, nullptr, false);
    const std::string ping = R"({"jsonrpc":"2.0","id":"p","method":"ping"})";
    if (m.is_object() && m.contains("method") && m["method"] == "initialize")
      return qt::HttpResponse::json("[" + ping + R"(,{"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-11-25",)"
                                    R"("capabilities":{},"serverInfo":{"name":"s","version":"1"}}}])");
    if (m.is_object() && m.contains("method") && m["method"] == "tools/list")
      return qt::HttpResponse::json(R"({"jsonrpc":"2.0","id":1,"result":{"tools":[]}})");
    if (m.is_object() && !m.contains("method")) ++replies;
    return qt::HttpResponse::json(ping);
  });
  auto tools = connect({"--config", registry(server.url("/mcp")), "--approve", "web:connect", "tools", "web"});
  EXPECT_TRUE(tools.exited(0)) << tools.err;
  EXPECT_EQ(tools.out, "[]\n");
  EXPECT_EQ(replies.load(), 1) << "only the ping that came with the initialize answer is answered";
}

// Hostile servers over HTTP: an event stream of notifications that never brings the answer, one of
// requests, and pages of a catalogue without end. Each ends the command with its reason, holding no more
// than the reply's bounds.
TEST_F(HttpConnector, HostileRepliesAreBounded) {
  struct Case {
    const char* what;
    std::string event;  // streamed for tools/list; empty: endless pages as JSON
    std::string message;
  } cases[] = {
      {"notifications", R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":")" + std::string(4000, 'n') + "\"}}",
       "error: Mcp error: the server's reply ran past 128 MiB\n"},
      {"requests", R"({"jsonrpc":"2.0","id":"r","method":"ping"})",
       "error: Mcp error: the server sent more than 256 messages before its answer\n"},
      {"pages", "", "error: Mcp error: the tool catalogue runs past 1000 pages\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qt::HttpServer server;
    server.route("/mcp", mcp_route([&](const json& m) {
      if (c.event.empty())
        return qt::HttpResponse::json(json{{"jsonrpc", "2.0"}, {"id", m["id"]},
                                           {"result", {{"tools", json::array()}, {"nextCursor", "more"}}}}
                                          .dump());
      qt::HttpResponse events;
      events.headers.emplace_back("Content-Type", "text/event-stream");
      events.stream_length = 1ull << 30;
      const std::string frame = "data: " + c.event + "\n\n";
      events.stream = [frame](const std::function<bool(std::string_view)>& write) {
        std::string block;
        while (block.size() < (1 << 16)) block += frame;
        for (uint64_t sent = 0; sent + block.size() <= (1ull << 30); sent += block.size())
          if (!write(block)) return;
      };
      return events;
    }));
    auto r = connect({"--config", registry(server.url("/mcp")), "--approve", "web:connect", "tools", "web"});
    EXPECT_TRUE(r.exited(1)) << r.err;
    EXPECT_EQ(r.err, c.message);
  }
}

TEST_F(HttpConnector, SilentServersAreCutOffByTheOperationBound) {
  // Accepts connections (the kernel's backlog) and never answers.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 16), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  std::string silent = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // An MCP server whose protected-resource metadata names the silent authorization server.
  qt::FakeAuthServer auth;
  qt::FakeMcpHttp guarded(&auth);
  guarded.issuer_override = silent;
  options_.env["QUORVEL_TEST_TIME_SCALE"] = "0.02";  // each exchange gets 1.2 s
  for (const std::string& url : {silent + "/mcp", guarded.url()}) {
    SCOPED_TRACE(url);
    auto r = connect({"--config", registry(url), "--approve", "web:login", "login", "web"}, true);
    EXPECT_TRUE(r.exited(1));
    EXPECT_EQ(r.err, "error: Connector operation timed out\n");
  }
  // Both sign-ins reached the silent server: the second asked it for its metadata, after the MCP server.
  int reached = 0;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  for (int c; (c = accept(fd, nullptr, nullptr)) >= 0; close(c)) ++reached;
  close(fd);
  EXPECT_EQ(reached, 2);
  EXPECT_FALSE(guarded.requests().empty());
  EXPECT_TRUE(auth.requests().empty());
}

}  // namespace
