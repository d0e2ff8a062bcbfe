#include "library/history_url.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::library {
namespace {

struct UrlCase {
  std::string in;
  std::optional<std::string> url;  // none: refused
  std::string host;
};

TEST(HistoryUrl, StoredForms) {
  const std::vector<UrlCase> cases = {
      {"https://user:pw@EXAMPLE.Com../a#frag", "https://example.com/a", "example.com"},
      {"HTTP://Example.com:80/x?y=1", "http://example.com/x?y=1", "example.com"},
      {"https://example.com:443/", "https://example.com/", "example.com"},
      {"https://example.com:8443/", "https://example.com:8443/", "example.com"},
      {"https://example.com/a/b?c=d&e", "https://example.com/a/b?c=d&e", "example.com"},
      {"https://example.com", "https://example.com/", "example.com"},
      {"http://example.com/a b/\xC3\xA4?q=\xC3\xA4", "http://example.com/a%20b/%C3%A4?q=%C3%A4", "example.com"},
      {"https://user@example.com/", "https://example.com/", "example.com"},
      {"https://example.com/a#", "https://example.com/a", "example.com"},
      {"  https://b\xC3\xBC" "cher.de/\t", "https://xn--bcher-kva.de/", "xn--bcher-kva.de"},
      {"https://192.168.0.1./", "https://192.168.0.1/", "192.168.0.1"},
      {"https://.../", std::nullopt, ""},
      {"ftp://example.com/", std::nullopt, ""},
      {"file:///etc/passwd", std::nullopt, ""},
      {"about:blank", std::nullopt, ""},
      {"javascript:alert(1)", std::nullopt, ""},
      {"data:text/html,x", std::nullopt, ""},
      {"not a url", std::nullopt, ""},
      {"https://accounts.google.com./signin", std::nullopt, ""},
      {"https://ACME.okta.com/app", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto got = normalize_history_url(c.in);
    if (!c.url) {
      EXPECT_FALSE(got.has_value()) << c.in << " -> " << got->url;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(got->url, *c.url) << c.in;
    EXPECT_EQ(got->host, c.host) << c.in;
  }
}

TEST(HistoryUrl, LengthBoundBeforeAndAfter) {
  const std::string base = "https://example.com/";
  std::string at_bound = base + std::string(kMaxHistoryUrlBytes - base.size(), 'a');
  ASSERT_EQ(at_bound.size(), 2048u);
  EXPECT_TRUE(normalize_history_url(at_bound).has_value());
  EXPECT_FALSE(normalize_history_url(at_bound + "a").has_value());
  EXPECT_FALSE(normalize_history_url(at_bound + "#").has_value());  // refused before parsing
  // 2,046 bytes written, but each space in the path grows to "%20": past the bound after normalising.
  std::string grows = base + std::string(kMaxHistoryUrlBytes - base.size() - 4, 'a') + "b c";
  ASSERT_LE(grows.size(), 2048u);
  EXPECT_FALSE(normalize_history_url(grows).has_value());
  std::string fits = base + std::string(kMaxHistoryUrlBytes - base.size() - 5, 'a') + "b c";
  auto fitted = normalize_history_url(fits);
  ASSERT_TRUE(fitted.has_value());
  EXPECT_EQ(fitted->url.size(), 2048u);
}

TEST(HistoryUrl, SecretQueryNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"?code=1&state=2", true},
      {"?state=2&x=1&code=1", true},
      {"?code=1", false},
      {"?state=1", false},
      {"?access_token=x", true},
      {"?ACCESS_Token=x", true},
      {"?access%5Ftoken=x", true},
      {"?access%5ftoken", true},
      {"?password_hint=x", false},
      {"?token=x", false},
      {"?passwd", true},
      {"?id_token=", true},
      {"?refresh+token=1", false},
      {"?x=1&&refresh_token=2", true},
      {"?a=password", false},
      {"", false},
  };
  for (const auto& [query, secret] : cases) {
    auto parsed = url::Url::parse("https://example.com/cb" + query);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(query_has_secret_params(*parsed), secret) << query;
    EXPECT_EQ(normalize_history_url("https://example.com/cb" + query).has_value(), !secret) << query;
  }
}

}  // namespace
}  // namespace quorvel::library
