// The address privacy rule, through the project's WHATWG URL parser.
#include "continuity/privacy.h"

#include <gtest/gtest.h>

namespace qp = quorvel::continuity::privacy;

namespace {

// "" means the address passes.
std::string verdict(std::string_view text) {
  auto r = qp::validate_url(text);
  return r ? std::string() : r.error().message;
}

}  // namespace

TEST(PrivacyRule, AddressTable) {
  const std::string local(qp::kLocalNetwork), sign_in_host(qp::kSignInHost), tokens(qp::kTokens),
      sign_in_path(qp::kSignInPath), only_public(qp::kOnlyPublic), cannot(qp::kCannotBeSent);
  struct Case {
    std::string url;
    std::string message;
  } cases[] = {
      // Steps 1 to 4.
      {"https://example.org/a\tb", cannot},
      {"https://example.org/\xC2\x85", cannot},
      {"https://example.org/\x7f", cannot},
      {"example", std::string(qp::kInvalidAddress)},
      {"https://exa mple.org/", std::string(qp::kInvalidAddress)},
      {"https://example.org/\xff", std::string(qp::kInvalidAddress)},
      {"file:///etc/passwd", only_public},
      {"ftp://example.org/", only_public},
      {"https://user@example.org/", only_public},
      {"https://:pw@example.org/", only_public},
      {"data:text/plain,hi", only_public},
      // Step 5: names.
      {"http://localhost/", local},
      {"http://LOCALHOST./", local},
      {"http://printer.local/", local},
      {"http://router.lan/", local},
      {"http://nas.home/", local},
      {"http://abcdefghijklmnop.onion/", local},
      {"http://intranet/", local},
      {"http://10.0.0.1.nip.io/", local},
      {"http://app.lvh.me/", local},
      {"https://notexample.com/", ""},
      {"https://example.com/", ""},  // "example" is a special-use name only as the last label
      {"https://www.example/", local},
      // Step 5: IPv4, every written form.
      {"http://10.1.2.3/", local},
      {"http://172.31.255.255/", local},
      {"http://192.168.0.1/", local},
      {"http://100.127.0.1/", local},
      {"http://169.254.10.10/", local},
      {"http://127.0.0.2/", local},
      {"http://0.1.2.3/", local},
      {"http://198.19.0.1/", local},
      {"http://224.0.0.1/", local},
      {"http://255.255.255.255/", local},
      {"http://172.32.0.1/", ""},
      {"http://100.128.0.1/", ""},
      {"http://192.0.0.1/", ""},
      {"http://2130706433/", local},
      {"http://0x7f.1/", local},
      {"http://127.1/", local},
      {"http://0300.0250.0.1/", local},
      {"http://8.8.8.8/", ""},
      // Step 5: IPv6.
      {"http://[::1]/", local},
      {"http://[::]/", local},
      {"http://[fe80::1]/", local},
      {"http://[fd12::1]/", local},
      {"http://[2001:db8::1]/", local},
      {"http://[::ffff:10.0.0.1]/", local},
      {"http://[::ffff:8.8.8.8]/", ""},
      {"http://[ff02::1]/", local},
      {"http://[2a00::1]/", ""},
      // Step 5: sign-in hosts.
      {"https://accounts.google.com./", sign_in_host},
      {"https://LOGIN.MICROSOFTONLINE.COM/common", sign_in_host},
      {"https://acme.okta.com/", sign_in_host},
      {"https://acme.oktapreview.com/app", sign_in_host},
      {"https://okta.com/", ""},
      {"https://google.com/", ""},
      // Step 6: query names.
      {"https://example.org/?access_token=1", tokens},
      {"https://example.org/?Access-Token=1", tokens},
      {"https://example.org/?api_key=1", tokens},
      {"https://example.org/?Url-Signature=1", tokens},
      {"https://example.org/?sessionid=1", tokens},
      {"https://example.org/?code=1", tokens},
      {"https://example.org/?key=1", tokens},
      {"https://example.org/?pwd", tokens},
      {"https://example.org/?SAMLResponse=x", tokens},
      {"https://example.org/?footprint=1", tokens},
      {"https://example.org/?a=1&&ACCESS.TOKEN=2", tokens},
      {"https://example.org/?acc%65ss_token=1", tokens},
      {"https://example.org/?codes=1&keyword=x&q=token&state=s", ""},
      // Step 7: path.
      {"https://example.org/Login", sign_in_path},
      {"https://example.org/account/sign-in/", sign_in_path},
      {"https://example.org/x%2Flogin", sign_in_path},
      {"https://example.org/magic-link", sign_in_path},
      {"https://example.org/login.html", ""},
      {"https://example.org/logins", ""},
      {"https://example.org/a%FFb", std::string(qp::kInvalidPath)},
      // Step 8: fragment.
      {"https://example.org/#eyJhbGciOi", tokens},
      {"https://example.org/#" + std::string(32, 'a'), tokens},
      {"https://example.org/#abcdefghij0123456789ABCDEFGHIJ-_", tokens},
      {"https://example.org/#id_token=abc", tokens},
      {"https://example.org/#" + std::string(31, 'a'), ""},
      {"https://example.org/#" + std::string(20, 'a') + "." + std::string(19, 'b'), ""},
      {"https://example.org/#section-2", ""},
      // Order: a sign-in host is refused before its clean path, a query before a path.
      {"https://accounts.google.com/?access_token=1", sign_in_host},
      {"https://example.org/login?token=1", tokens},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.url), c.message) << c.url;
}

TEST(PrivacyRule, NormalisesAndBoundsLength) {
  auto r = qp::validate_url("HTTPS://Example.ORG");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "https://example.org/");
  EXPECT_EQ(*qp::validate_url("http://example.org:80/a b"), "http://example.org/a%20b");
  EXPECT_EQ(*qp::validate_url("https://bücher.example.com/"), "https://xn--bcher-kva.example.com/");

  const std::string head = "https://example.org/";
  std::string at_limit = head + std::string(qp::kMaxAddressBytes - head.size(), 'a');
  ASSERT_EQ(at_limit.size(), 4096u);
  EXPECT_EQ(verdict(at_limit), "");
  EXPECT_EQ(verdict(at_limit + "a"), qp::kCannotBeSent);
}

TEST(PrivacyRule, Predicates) {
  EXPECT_TRUE(qp::is_secret_parameter("X-Api.Key"));
  EXPECT_TRUE(qp::is_secret_parameter("otp"));
  EXPECT_FALSE(qp::is_secret_parameter("keys"));
  EXPECT_TRUE(qp::is_sign_in_host("appleid.apple.com.."));
  EXPECT_FALSE(qp::is_sign_in_host("notappleid.apple.com"));
  EXPECT_TRUE(qp::is_local_name("x.test"));
  EXPECT_FALSE(qp::is_local_name("xtest"));
  EXPECT_EQ(qp::form_urlencoded_names("a+b=1&&=2&c%20d&%ff"),
            (std::vector<std::string>{"a b", "", "c d", "\xEF\xBF\xBD"}));
}
