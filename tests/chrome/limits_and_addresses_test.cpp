#include <gtest/gtest.h>

#include "app/http_client.h"
#include "chrome/public_address.h"
#include "chrome/rate_limiter.h"
#include "chrome/text_limits.h"
#include "test_support/http_server.h"

namespace quorvel::chrome {
namespace {

using namespace std::chrono_literals;
using Instant = RateLimiter::Instant;

TEST(RateLimiter, SlidingWindow) {
  const Instant t(1000s);
  RateLimiter page(1s, kPageMessagesPerSecond);
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(page.allow(t)) << i;
  EXPECT_FALSE(page.allow(t));
  EXPECT_FALSE(page.allow(t + 999ms));
  EXPECT_TRUE(page.allow(t + 1s));  // exactly one window later the stamps no longer count

  // Refusals leave no stamp: the wait is not extended.
  RateLimiter popups(10s, kPopupsPerTenSeconds);
  EXPECT_TRUE(popups.allow(t));
  EXPECT_TRUE(popups.allow(t + 1s));
  EXPECT_TRUE(popups.allow(t + 2s));
  EXPECT_FALSE(popups.allow(t + 5s));
  EXPECT_EQ(popups.size(), 3u);
  EXPECT_TRUE(popups.allow(t + 10s));
  EXPECT_FALSE(popups.allow(t + 10s + 999ms));

  // A stamp later than now has age zero and stays.
  RateLimiter skew(1s, 2);
  EXPECT_TRUE(skew.allow(t + 5s));
  EXPECT_TRUE(skew.allow(t));
  EXPECT_FALSE(skew.allow(t + 500ms));
  EXPECT_EQ(skew.size(), 2u);

  RateLimiter none(1s, 0);
  EXPECT_FALSE(none.allow(t));
}

TEST(CharsAtMost, CountsCharactersNotBytes) {
  EXPECT_TRUE(chars_at_most("caf\u00e9s", 5));   // six bytes, five characters
  EXPECT_FALSE(chars_at_most("caf\u00e9s", 4));
  EXPECT_TRUE(chars_at_most("", 0));
  EXPECT_FALSE(chars_at_most("a", 0));
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "\u20ac";  // three bytes each
  EXPECT_TRUE(chars_at_most(long_text, 1000));
  EXPECT_FALSE(chars_at_most(long_text, 999));
  std::string mixed = std::string(13, 'a') + "\U0001F600" + std::string(13, 'b');  // 27 characters
  EXPECT_TRUE(chars_at_most(mixed, 27));
  EXPECT_FALSE(chars_at_most(mixed, 26));
}

TEST(PublicAddress, Ranges) {
  const std::pair<std::string_view, bool> cases[] = {
      {"8.8.8.8", true},         {"100.63.255.255", true}, {"100.64.0.1", false},   {"100.127.255.255", false},
      {"100.128.0.1", true},     {"0.1.2.3", false},       {"10.9.8.7", false},     {"127.0.0.1", false},
      {"169.254.1.1", false},    {"172.15.255.255", true}, {"172.16.0.1", false},   {"172.31.255.255", false},
      {"172.32.0.0", true},      {"192.0.0.8", false},     {"192.0.1.1", true},     {"192.0.2.1", false},
      {"192.88.99.1", false},    {"192.168.1.1", false},   {"198.17.255.255", true}, {"198.18.0.1", false},
      {"198.19.255.255", false}, {"198.20.0.0", true},     {"198.51.100.7", false}, {"203.0.113.9", false},
      {"223.255.255.255", true}, {"224.0.0.1", false},     {"240.0.0.1", false},    {"255.255.255.255", false},
      {"2606:4700::1111", true}, {"2001:db8::1", false},   {"fc00::1", false},      {"fe80::1", false},
      {"::1", false},            {"::", false},            {"2002::1", false},      {"2001::1", false},
      {"2001:1ff::1", false},    {"2001:200::1", true},    {"3fff::1", true},       {"4000::1", false},
      {"::ffff:8.8.8.8", true},  {"::ffff:10.0.0.1", false},
  };
  for (auto [text, expected] : cases) {
    auto a = parse_ip_address(text);
    ASSERT_TRUE(a) << text;
    EXPECT_EQ(is_global_address(*a), expected) << text;
  }
  EXPECT_FALSE(parse_ip_address("example.com"));
  EXPECT_EQ(ip_address_text(*parse_ip_address("2001:DB8::1")), "2001:db8::1");
}

TEST(PublicAddress, ResolverRefusesAnyNonPublicAnswer) {
  auto answer = [](std::vector<std::string> texts) {
    return [texts](const std::string&) -> base::Result<std::vector<IpAddress>> {
      std::vector<IpAddress> out;
      for (const auto& t : texts) out.push_back(*parse_ip_address(t));
      return out;
    };
  };
  auto mixed = public_address_resolver("research.example", answer({"93.184.216.34", "10.0.0.5"}));
  ASSERT_FALSE(mixed);
  EXPECT_NE(mixed.error().to_string().find("10.0.0.5"), std::string::npos);
  auto ok = public_address_resolver("research.example", answer({"93.184.216.34", "2606:2800:220:1::1"}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_FALSE(public_address_resolver("research.example", answer({})));
  // A numeric host is judged as it is, without a lookup.
  bool looked_up = false;
  auto lookup = [&](const std::string&) -> base::Result<std::vector<IpAddress>> {
    looked_up = true;
    return std::vector<IpAddress>{};
  };
  EXPECT_FALSE(public_address_resolver("127.0.0.1", lookup));
  EXPECT_TRUE(public_address_resolver("8.8.4.4", lookup));
  EXPECT_FALSE(looked_up);
  // No more than 16 addresses are taken from an answer.
  std::vector<std::string> many(20, "93.184.216.34");
  many.push_back("10.0.0.1");
  EXPECT_EQ(public_address_resolver("many.example", answer(many))->size(), kMaxResolvedAddresses);
}

// The pinned addresses are where libcurl connects: the system's answer for the name is never used.
TEST(PublicAddress, HttpRequestsConnectOnlyToPinnedAddresses) {
  test::HttpServer server;
  server.route("/ok", [](const test::HttpRequest&) { return test::HttpResponse::text(200, "pinned"); });
  const auto& client = app::shared_http_agent(app::Purpose::LocalModel, 10);
  std::string address = "http://localhost:" + std::to_string(server.port()) + "/ok";

  auto pin_to = [](std::string a) {
    return [a](const std::string& host) -> base::Result<std::vector<std::string>> {
      EXPECT_EQ(host, "localhost");
      return std::vector<std::string>{a};
    };
  };
  auto request = client.checked_request("GET", address);
  ASSERT_TRUE(request);
  auto reached = request->pin_addresses(pin_to("127.0.0.1")).send();
  ASSERT_TRUE(reached) << reached.error().to_string();
  EXPECT_EQ(reached->body, "pinned");

  // The server listens on 127.0.0.1 only: pinned to 127.0.0.2 the request fails, though the name itself
  // resolves to 127.0.0.1.
  std::size_t seen = server.requests().size();
  auto elsewhere = client.checked_request("GET", address)->pin_addresses(pin_to("127.0.0.2")).send();
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(server.requests().size(), seen);

  // The public rule refuses before anything is contacted.
  auto refused = client.checked_request("GET", address)->pin_addresses(public_address_pinner()).send();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("HTTP request refused: localhost resolves to a non-public"))
      << refused.error().to_string();
  EXPECT_EQ(server.requests().size(), seen);
}

// Through a proxy the tunnel is asked for the checked address itself, so the proxy looks nothing up.
TEST(PublicAddress, ProxyTunnelsToThePinnedAddress) {
  test::HttpServer proxy;
  proxy.set_fallback([](const test::HttpRequest&) { return test::HttpResponse::text(403, "no"); });
  setenv("https_proxy", proxy.url("").c_str(), 1);
  const auto& client = app::shared_http_agent(app::Purpose::ModelWeights, 10);
  ASSERT_TRUE(client.uses_proxy());
  auto request = client.checked_request("GET", "https://huggingface.co/tier1.json");
  ASSERT_TRUE(request);
  auto pinned = [](const std::string&) -> base::Result<std::vector<std::string>> {
    return std::vector<std::string>{"93.184.216.34"};
  };
  EXPECT_FALSE(request->pin_addresses(pinned).send());  // the proxy refuses the tunnel
  unsetenv("https_proxy");
  auto seen = proxy.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "CONNECT");
  EXPECT_EQ(seen[0].target, "93.184.216.34:443");
}

}  // namespace
}  // namespace quorvel::chrome
