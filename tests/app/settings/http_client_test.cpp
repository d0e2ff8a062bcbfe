/*
 * Runs the HTTP client against test servers started inside each test. A test registers routes,
 * takes a client for a Purpose, builds a request with checked_request or send_checked_request, and
 * sends it; an address the purpose may not reach is refused at the building step, before send().
 * The server's own counts of requests and connections then show what did not happen, such as a
 * redirect being followed or a refused header going out. The last test covers the gate-free
 * client, which builds its requests with request() instead. Environment variables and the Local
 * only switch belong to the whole process, so tests that change them put them back.
 */
#include "app/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <atomic>
#include <future>
#include <thread>

#include "test_support/http_server.h"

namespace quorvel::app {
namespace {

using namespace std::chrono_literals;

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  void set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  // Copies the old value, since the pointer from getenv may not survive a later setenv. An empty
  // optional records that the variable was not set, so the destructor removes it instead of
  // leaving it set to an empty string.
  void remember(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpClient, RedirectIsReturnedNotFollowed) {
  test::HttpServer server;
  // The handler builds the target address when the request arrives. Both routes are on the same
  // server, so following the redirect would raise request_count() to 2.
  server.route("/moved", [&](const test::HttpRequest&) { return test::HttpResponse::redirect(302, server.url("/target")); });
  server.route("/target", [](const test::HttpRequest&) { return test::HttpResponse::text(200, "target"); });
  auto client = outbound_http_agent(Purpose::LocalModel, 5s);
  auto request = client->checked_request("GET", server.url("/moved"));
  ASSERT_TRUE(request);
  auto response = request->send();
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("LOCATION"), server.url("/target"));
  EXPECT_EQ(server.request_count(), 1u) << "the redirect target was not fetched";
}

TEST(HttpClient, RequestOutlivesItsClient) {
  test::HttpServer server;
  server.route("/ok", [](const test::HttpRequest&) { return test::HttpResponse::text(200, "fine"); });
  // An optional lets the request be moved out of the block in which the client lives. The test's
  // handle on the client is gone by the time send() runs, so the request itself must keep alive
  // what it needs.
  std::optional<HttpRequest> request;
  {
    auto client = outbound_http_agent(Purpose::LocalModel, 5s);
    auto made = client->checked_request("GET", server.url("/ok"));
    ASSERT_TRUE(made);
    request.emplace(std::move(*made));
  }
  auto response = request->send();
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "fine");
}

TEST(HttpClient, HeaderWithLineBreakIsRefusedBeforeConnecting) {
  test::HttpServer server;
  server.route("/ok", [](const test::HttpRequest&) { return test::HttpResponse::text(200, "fine"); });
  auto client = outbound_http_agent(Purpose::LocalModel, 5s);
  struct Case {
    std::string name;
    std::string value;
  };
  // A line break in a name or value would end the header line and let the rest pass as a header of
  // its own. The explicit length 3 keeps the NUL inside the string; built from the literal alone
  // it would stop at "a". The last two names are malformed without a line break: one has a space,
  // the other is empty.
  const std::vector<Case> cases = {
      {"X-Page", "a\r\nX-Injected: 1"},
      {"X-Page", "a\nX-Injected: 1"},
      {"X-Page", "a\rb"},
      {"X-Page", std::string("a\0b", 3)},
      {"X-Bad\r\nX-Injected", "1"},
      {"X Page", "1"},
      {"", "1"},
  };
  for (const auto& c : cases) {
    auto request = client->checked_request("GET", server.url("/ok"));
    ASSERT_TRUE(request);
    // header() returns the request for chaining, so a bad header shows up as an error from send().
    // The valid Accept header before it does not save the request.
    auto response = request->header("Accept", "text/plain").header(c.name, c.value).send();
    ASSERT_FALSE(response) << c.name << ": " << c.value;
    EXPECT_EQ(response.error().message, "HTTP request refused");
  }
  // Still zero after all the cases, so each refusal came before anything reached the server.
  EXPECT_EQ(server.request_count(), 0u);
  // A value with tabs and non-ASCII text is fine.
  auto fine = client->checked_request("GET", server.url("/ok"));
  ASSERT_TRUE(fine);
  auto response = fine->header("X-Page", "caf\xc3\xa9\tok").send();
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, ErrorStatusIsAResponseAndPostCarriesItsBody) {
  test::HttpServer server;
  server.route("/echo", [](const test::HttpRequest& r) {
    return test::HttpResponse::json("{\"got\":" + std::to_string(r.body.size()) + "}", 201);
  });
  const HttpClient& client = shared_http_agent(Purpose::LocalControl, 10);
  auto missing = client.checked_request("GET", server.url("/nothing-here"));
  ASSERT_TRUE(missing);
  auto r404 = missing->send();
  ASSERT_TRUE(r404) << "a 404 is a response, not a failure";
  EXPECT_EQ(r404->status, 404);

  // Builds a POST despite its name; the request goes out with send() below, after the headers are
  // added.
  auto post = send_checked_request(client, server.url("/echo"));
  ASSERT_TRUE(post);
  post->header("Content-Type", "application/json").header("Authorization", "Bearer t");
  auto created = post->send(R"({"a":1})");
  ASSERT_TRUE(created) << created.error().to_string();
  EXPECT_EQ(created->status, 201);
  // The body {"a":1} is 7 bytes long, and the route answers with that size.
  EXPECT_EQ(created->body, "{\"got\":7}");
  auto seen = server.requests();
  // The GET that got a 404 is recorded too, so it is seen[0] and the POST is seen[1].
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, R"({"a":1})");
  // Sent as Authorization and found as authorization: the server's lookup ignores case.
  EXPECT_EQ(seen[1].header("authorization"), "Bearer t");
  EXPECT_EQ(server.connection_count(), 1u) << "the client's connection is reused";
}

TEST(HttpClient, RefusedRequestOpensNoConnection) {
  test::HttpServer server;
  auto claude = outbound_http_agent(Purpose::Claude, 5s);
  // The test server's address is on this computer, which does not fit the Claude purpose. The
  // error here is the gate's refusal, whose message() is a method, unlike the message field of the
  // errors that send() returns.
  auto refused = send_checked_request(*claude, server.url("/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Quorvel does not connect there for Claude");
  auto weights = outbound_http_agent(Purpose::ModelWeights, 5s);
  EXPECT_FALSE(weights->checked_request("GET", server.url("/")));
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(HttpClient, ProxyOnlyForTheNamedPurposes) {
  test::HttpServer server;
  test::HttpServer proxy;
  EnvGuard env;
  for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "ALL_PROXY", "HTTPS_PROXY"}) env.set(name, proxy.url(""));
  // An exclusion list left in the developer's environment could let the relay's host bypass the
  // test proxy.
  for (const char* name : {"no_proxy", "NO_PROXY"}) env.unset(name);

  // Loopback purposes go straight to the server.
  auto local = outbound_http_agent(Purpose::LocalModel, 5s);
  EXPECT_FALSE(local->uses_proxy());
  auto r = local->checked_request("GET", server.url("/api/tags"))->send();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(proxy.request_count(), 0u);

  // The relay goes through the environment's proxy: the tunnel is asked of the proxy (which refuses it,
  // so nothing leaves this computer).
  auto relay = outbound_http_agent(Purpose::Continuity, 5s);
  EXPECT_TRUE(relay->uses_proxy());
  auto via_proxy = send_checked_request(*relay, "https://" + std::string(kContinuityHosts[0]) + "/api/continuity");
  ASSERT_TRUE(via_proxy);
  EXPECT_FALSE(via_proxy->send("{}")) << "the proxy refused the tunnel";
  ASSERT_TRUE(proxy.wait_for_requests(1, 5s));
  auto asked = proxy.requests();
  EXPECT_EQ(asked[0].method, "CONNECT");
  // For an https address the client first asks the proxy for a tunnel, naming host and port: the
  // path is not part of the target, and 443 is the default port of https.
  EXPECT_EQ(asked[0].target, std::string(kContinuityHosts[0]) + ":443");

  EXPECT_TRUE(purpose_uses_proxy(Purpose::ModelWeights));
  EXPECT_TRUE(purpose_uses_proxy(Purpose::WebBrowse));
  // Reaching outside hosts does not by itself mean using the proxy: Update does so too, yet it is
  // listed here.
  for (Purpose p : {Purpose::Ormik, Purpose::Claude, Purpose::OpenAi, Purpose::ChatGptSignIn, Purpose::LocalModel,
                    Purpose::LocalControl, Purpose::Update}) {
    EXPECT_FALSE(purpose_uses_proxy(p)) << purpose_debug_name(p);
  }
}

TEST(HttpClient, OverallTimeoutEndsAStalledCall) {
  test::HttpServer server;
  std::promise<void> release;
  // A shared_future can be copied into the route's handler, while a plain future can only be
  // moved.
  std::shared_future<void> released = release.get_future().share();
  server.route("/slow", [released](const test::HttpRequest&) {
    released.wait_for(10s);
    return test::HttpResponse::text(200, "late");
  });
  // The handler waits up to 10 seconds, far beyond this limit of 200 ms, so the client's time-out
  // is what ends the call.
  auto client = outbound_http_agent(Purpose::LocalModel, 200ms);
  auto r = client->checked_request("GET", server.url("/slow"))->send();
  // Lets the handler return now instead of sitting out its 10 seconds.
  release.set_value();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("HTTP request failed"), std::string::npos);
  EXPECT_TRUE(is_http_timeout(r.error()));
  // A refused connection is a failure but no time-out.
  std::string gone;
  {
    // The address is taken while this server runs and used once the block has destroyed it, so
    // nothing listens there.
    test::HttpServer closed;
    gone = closed.url("/x");
  }
  auto refused = client->checked_request("GET", gone)->send();
  ASSERT_FALSE(refused);
  EXPECT_FALSE(is_http_timeout(refused.error()));
}

TEST(HttpClient, ResponseSizeLimitAndSink) {
  test::HttpServer server;
  server.route("/big", [](const test::HttpRequest&) { return test::HttpResponse::text(200, std::string(100000, 'b')); });
  auto client = outbound_http_agent(Purpose::LocalModel, 5s);
  auto limited = client->checked_request("GET", server.url("/big"));
  // The body has 100000 bytes against a limit of 1000. Going over makes the whole send() fail; the
  // caller does not get a shortened body.
  limited->max_response_bytes(1000);
  EXPECT_FALSE(limited->send());
  std::size_t seen = 0;
  auto streamed = client->checked_request("GET", server.url("/big"));
  // Returning true asks for the next piece. What the sink receives is not collected a second time,
  // which is why the response's own body is empty below.
  streamed->body_sink([&](std::string_view piece) {
    seen += piece.size();
    return true;
  });
  auto r = streamed->send();
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, 100000u);
  EXPECT_TRUE(r->body.empty());
}

TEST(HttpClient, SharedAgentIsOnePerPurposeAndTimeout) {
  // Comparing addresses shows whether two calls gave the same object. Both the purpose and the
  // number of seconds select the agent: 30 and 31 differ, and so do LocalModel and Update at 30.
  const HttpClient& a = shared_http_agent(Purpose::LocalModel, 30);
  const HttpClient& b = shared_http_agent(Purpose::LocalModel, 30);
  const HttpClient& c = shared_http_agent(Purpose::LocalModel, 31);
  const HttpClient& d = shared_http_agent(Purpose::Update, 30);
  EXPECT_EQ(&a, &b);
  EXPECT_NE(&a, &c);
  EXPECT_NE(&a, &d);
  EXPECT_EQ(d.purpose(), Purpose::Update);
  EXPECT_EQ(c.timeout(), std::chrono::seconds(31));
}

}  // namespace
}  // namespace quorvel::app

namespace quorvel::app {
namespace {

// The connect command's client: no gate and no Local only, no whole-request limit, a cancel flag that
// ends a stalled transfer, a sink that may finish a stream, and the shared header and redirect rules.
TEST(HttpClient, GateFreeClientForTheConnectCommand) {
  test::HttpServer server;
  server.route("/moved", [](const test::HttpRequest&) { return test::HttpResponse::redirect(307, "/elsewhere"); });
  server.route("/stream", [](const test::HttpRequest&) { return test::HttpResponse::text(200, std::string(100000, 's')); });
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  server.route("/stall", [released](const test::HttpRequest&) {
    released.wait_for(30s);
    return test::HttpResponse::text(200, "late");
  });
  auto client = HttpClient::gate_free(15000ms);
  ASSERT_TRUE(client->is_gate_free());
  EXPECT_FALSE(client->checked_request("GET", server.url("/moved")));  // a gate-free client has no gated requests
  // The reverse holds as well: a client made for a purpose refuses request(), so a caller cannot
  // step round the gate with it.
  EXPECT_FALSE(outbound_http_agent(Purpose::LocalModel, 1s)->request("GET", server.url("/moved")));

  set_local_only(true);
  auto moved = client->request("GET", server.url("/moved"))->send();
  // Switched off before the assertions, because a failing ASSERT returns from the test and would
  // leave Local only on for the tests after it.
  set_local_only(false);
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(moved->status, 307);  // handed back, not followed
  // A count of 1 also shows that the two refused requests above sent nothing.
  EXPECT_EQ(server.request_count(), 1u);

  auto bad = client->request("GET", server.url("/moved"));
  bad->header("X", "a\r\nInjected: 1");
  EXPECT_FALSE(bad->send());

  std::size_t seen = 0;
  auto streamed = client->request("GET", server.url("/stream"));
  // With sink_may_finish(), a sink that returns false ends the transfer as a success. The status
  // is kept, and seen may stay below 100000, so the test asks only for more than zero.
  streamed->sink_may_finish().body_sink([&](std::string_view chunk) {
    seen += chunk.size();
    return false;
  });
  auto finished = streamed->send();
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_EQ(finished->status, 200);
  EXPECT_GT(seen, 0u);

  // Atomic because the canceller thread sets it while send() is blocked on this one. It is
  // declared before the request that keeps its address.
  std::atomic<bool> cancel{false};
  auto stalled = client->request("GET", server.url("/stall"));
  stalled->cancel_flag(&cancel);
  std::thread canceller([&] {
    // The third request is the stalled one, after /moved and /stream; the request with the bad
    // header was not counted. Waiting for it makes the cancel hit a transfer that is under way,
    // not one that has yet to start.
    ASSERT_TRUE(server.wait_for_requests(3, 30s));
    cancel.store(true);
  });
  auto r = stalled->send();
  // The thread refers to local variables, so it has to end before they do.
  canceller.join();
  release.set_value();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "HTTP request failed: the request was cancelled");
}

}  // namespace
}  // namespace quorvel::app
