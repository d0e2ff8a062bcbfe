// The relay client against a loopback HTTPS server answering for the relay's host: size bounds on both
// sides, reply statuses, the Authorization rule, Local only, the time-out and the acknowledgement worker.
#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <mutex>

#include "app/http_client.h"
#include "app/net_policy.h"
#include "continuity/fixture_account.h"
#include "continuity/sealing.h"
#include "handoff/relay_client.h"
#include "handoff/state.h"
#include "handoff/support/group.h"
#include "test_support/http_server.h"
#include "test_support/tls_front.h"

namespace quorvel::handoff {
namespace {

using base::json;
using quorvel::test::HttpResponse;

struct RelayClientTest : ::testing::Test {
  // Declared first so it outlives the servers: a request that reaches the server's thread late, after a
  // client that gave up, still calls it while the fixture is being torn down.
  std::function<HttpResponse(const quorvel::test::HttpRequest&)> answer = [](const auto&) {
    return HttpResponse::json("{}");
  };
  quorvel::test::HttpServer server;
  quorvel::test::TlsFront tls{{std::string(app::kContinuityHosts.front())}, server.port()};
  RelayClientTest() {
    // A reply written after the client gave up must not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    // Each answer closes its connection, so the pooled connection of the process-wide client never outlives
    // the server it was made to.
    server.route(std::string(app::kContinuityPath), [this](const quorvel::test::HttpRequest& r) {
      HttpResponse response = answer(r);
      response.headers.emplace_back("Connection", "close");
      return response;
    });
  }
  ~RelayClientTest() override { app::set_local_only(false); }
};

TEST_F(RelayClientTest, RequestSizeIsCheckedBeforeConnecting) {
  const std::size_t overhead = std::string(R"({"action":"x","pad":""})").size();
  json exact{{"action", "x"}, {"pad", std::string(kMaxRelayRequestBytes - overhead, 'a')}};
  ASSERT_TRUE(continuity_relay_request(std::nullopt, exact));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].body.size(), kMaxRelayRequestBytes);
  EXPECT_EQ(server.requests()[0].header("Content-Type"), "application/json");
  json over{{"action", "x"}, {"pad", std::string(kMaxRelayRequestBytes - overhead + 1, 'a')}};
  auto r = continuity_relay_request(std::nullopt, over);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kRequestTooLarge);
  EXPECT_EQ(server.request_count(), 1u) << "nothing was sent";
}

TEST_F(RelayClientTest, Replies) {
  struct Case {
    const char* name;
    HttpResponse response;
    std::string error;  // empty: accepted; "*": the parser's own text
  } cases[] = {
      {"2,097,152 bytes", HttpResponse::json('"' + std::string(kMaxRelayReplyBytes - 2, 'a') + '"'), ""},
      {"one byte more", HttpResponse::json('"' + std::string(kMaxRelayReplyBytes - 1, 'a') + '"'), std::string(kReplyTooLarge)},
      {"a 200 that is not JSON", HttpResponse::text(200, "<html>"), "*"},
      {"a 503 that is not JSON", HttpResponse::text(503, "down"), "*"},
      {"a 503 with a text message", HttpResponse::json(R"({"message":"Relay resting."})", 503), "Relay resting."},
      {"a 503 with a number message", HttpResponse::json(R"({"message":5})", 503), std::string(kRelayUnavailable)},
      {"a 404 without a message", HttpResponse::json(R"({})", 404), std::string(kRelayUnavailable)},
      {"a 204", HttpResponse::json("[]", 204), "*"},
      {"a 200 nested 100,000 deep", HttpResponse::json(std::string(100'000, '[') + std::string(100'000, ']')), "*"},
  };
  for (const auto& c : cases) {
    answer = [&](const auto&) { return c.response; };
    auto r = continuity_relay_request(std::nullopt, json{{"action", "inbox"}});
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
    } else if (c.error == "*") {
      ASSERT_FALSE(r) << c.name;
      EXPECT_NE(r.error().message, kRelayUnavailable) << c.name;
    } else {
      EXPECT_EQ(r ? std::string("accepted") : r.error().message, c.error) << c.name;
    }
  }
}

TEST_F(RelayClientTest, AuthorizationPerAction) {
  test::Group group;
  Vault with_token = group.owner;
  Vault without_token = group.owner;
  without_token.identity.erase("device_token");
  std::string token = with_token.identity["device_token"];
  // An empty token is sent as "Bearer " and nothing after it; the server reads the field value without the
  // trailing white space, as HTTP defines it.
  struct Case {
    const char* action;
    const Vault* vault;
    std::optional<std::string> header;
  } cases[] = {
      {"bootstrap", &with_token, std::nullopt},   {"pair.join", &with_token, std::nullopt},
      {"pair.invite", &with_token, "Bearer " + token}, {"device.list", &with_token, "Bearer " + token},
      {"pair.status", &without_token, "Bearer"}, {"send", &without_token, "Bearer"},
      {"inbox", &without_token, "Bearer"},       {"ack", &without_token, "Bearer"},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    json request{{"action", c.action}};
    ASSERT_TRUE(continuity_relay_request(token_for(request, *c.vault), request)) << c.action;
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.requests()[0].header("Authorization"), c.header) << c.action;
  }
}

TEST_F(RelayClientTest, LocalOnlySendsNothing) {
  app::set_local_only(true);
  auto r = continuity_relay_request(std::nullopt, json{{"action", "inbox"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, (app::Refused{.local_only = true, .purpose = app::Purpose::Continuity}.message()));
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(RelayClientTest, ASendCountsOnlyWhenTheRelayConfirmsThatMessage) {
  auto a = continuity::test::make_account();
  auto e = continuity::seal(a.alice, a.alice_cert, a.bob_cert, a.owner_key(), continuity::test::sample_payload(), test::kNow, 1, {});
  ASSERT_TRUE(e);
  const std::string& id = e->header.message_id;
  struct Case {
    json reply;
    bool delivered;
  } cases[] = {
      {{{"message_id", id}, {"duplicate", false}}, true},
      {{{"message_id", id}, {"duplicate", true}}, true},
      {{{"message_id", id}}, false},
      {{{"message_id", id}, {"duplicate", "no"}}, false},
      {{{"message_id", *base::random_uuid()}, {"duplicate", true}}, false},
  };
  test::Group group;
  for (const auto& c : cases) {
    answer = [&](const auto&) { return HttpResponse::json(c.reply.dump()); };
    auto st = relay_send_envelope(group.owner, *e);
    EXPECT_EQ(static_cast<bool>(st), c.delivered) << c.reply.dump();
    if (!st) {
      EXPECT_EQ(st.error().message, kNotConfirmed);
    }
  }
  json sent = json::parse(server.requests().back().body);
  EXPECT_EQ(sent["action"], "send");
  EXPECT_EQ(*continuity::envelope_from_json(sent["envelope"]), *e);
}

TEST_F(RelayClientTest, AcknowledgementsGoOnPastAFailureAndStopWithTheGeneration) {
  test::Group group;
  std::atomic<int> seen{0};
  answer = [&](const auto&) { return ++seen == 1 ? HttpResponse::json(R"({"message":"no"})", 500) : HttpResponse::json("{}"); };
  continuity_relay_worker({"m1", "m2", "m3"}, group.owner, continuity_generation().load());
  ASSERT_EQ(server.request_count(), 3u);
  EXPECT_EQ(server.requests()[2].body, R"({"action":"ack","message_id":"m3"})") << "compact, members in key order";
  uint64_t stale = continuity_generation().fetch_add(1);
  continuity_relay_worker({"m4"}, group.owner, stale);
  EXPECT_EQ(server.request_count(), 3u) << "a stale worker sends nothing";
}

TEST_F(RelayClientTest, AStalledRelayEndsTheExchangeWithATimeOut) {
  // Shared with the server's thread, which may still be waking when the test body ends.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
  };
  auto gate = std::make_shared<Gate>();
  answer = [gate](const auto&) {
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->released; });
    return HttpResponse::json("{}");
  };
  auto r = continuity_relay_request(std::nullopt, json{{"action", "inbox"}});
  {
    std::lock_guard lock(gate->mu);
    gate->released = true;
  }
  gate->cv.notify_all();
  ASSERT_FALSE(r);
  EXPECT_TRUE(app::is_http_timeout(r.error())) << r.error().to_string();
}

}  // namespace
}  // namespace quorvel::handoff
