/*
 * Pins the rules that decide whether an address belongs to a sign-in host. The same list is tried
 * as bare host strings, inside whole URLs, and through the narrower tenant rule that looks at the
 * suffixes alone. After that come the JSON form of the list, which is filled into page scripts,
 * and the agreement with the continuity code on exact hosts. No state passes between the tests.
 */
#include "chrome/sensitive.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "continuity/privacy.h"

namespace quorvel::chrome {
namespace {

TEST(SignInHosts, HostRule) {
  // Case and trailing dots are ignored, but an exact entry does not cover its subdomains. A suffix
  // entry starts with a dot and needs a label before it, so "okta.com", ".okta.com" and
  // "evilokta.com" all fail while "acme.okta.com" passes. A port or a leading space is not
  // stripped here.
  const std::pair<std::string_view, bool> cases[] = {
      {"accounts.google.com", true},     {"ACCOUNTS.Google.COM", true},  {"accounts.google.com..", true},
      {"login.live.com.", true},         {"auth.openai.com", true},      {"www.accounts.google.com", false},
      {"google.com", false},             {"acme.okta.com", true},        {"a.b.oktapreview.com", true},
      {"tenant.auth0.com", true},        {"TENANT.AUTH0.COM.", true},    {"okta.com", false},
      {".okta.com", false},              {"evilokta.com", false},        {"auth0.com", false},
      {"", false},                       {"...", false},                 {" accounts.google.com", false},
      {"accounts.google.com:443", false}, {"xn--accounts.google.com", false},
  };
  for (auto [host, expected] : cases) EXPECT_EQ(is_sensitive_host(host), expected) << "[" << host << "]";
}

TEST(SignInHosts, UrlRule) {
  // Only http and https URLs count, and user info and port are set aside before the host is
  // compared.
  const std::pair<std::string_view, bool> cases[] = {
      {"https://accounts.google.com/signin?x=1", true}, {"http://user:pw@LOGIN.YAHOO.COM:8443/a#b", true},
      {"https://corp.okta.com/", true},                 {"ftp://accounts.google.com/", false},
      {"file://accounts.google.com/x", false},          {"https://93.184.216.34/", false},
      {"https://[::1]/", false},                        {"not a url", false},
      {"accounts.google.com", false},                   {"https://accounts.google.com./", true},
  };
  for (auto [address, expected] : cases) EXPECT_EQ(is_sensitive_url(address), expected) << address;
}

// Tenants are the suffix half of the list: a page anyone may write, judged rather than skipped.
TEST(SignInHosts, TenantRule) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://brandx.okta.com/login", true}, {"https://A.B.OKTAPREVIEW.COM./", true}, {"http://t.auth0.com/", true},
      {"https://okta.com/", false},            {"https://accounts.google.com/", false}, {"https://evilokta.com/", false},
      {"ftp://t.okta.com/", false},            {"not a url", false},
  };
  for (auto [address, expected] : cases) {
    EXPECT_EQ(is_identity_tenant_url(address), expected) << address;
    if (expected) {
      EXPECT_TRUE(is_sensitive_url(address)) << address << ": still a sign-in host";
    }
  }
  EXPECT_TRUE(is_identity_tenant_host("corp.okta.com"));
  EXPECT_FALSE(is_identity_tenant_host("login.live.com"));
}

TEST(SignInHosts, ScriptPlaceholder) {
  std::string object = sensitive_hosts_json();
  auto parsed = base::ordered_json::parse(object);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed.begin().key(), "hosts");
  EXPECT_EQ(parsed["hosts"].size(), 12u);
  EXPECT_EQ(parsed["suffixes"], base::ordered_json::parse(R"([".okta.com",".oktapreview.com",".okta-emea.com",".auth0.com"])"));
  // Parsing ignores whitespace, so the compact form has to be checked on the raw text.
  EXPECT_EQ(object.find(' '), std::string::npos);
  // The marker is replaced together with the "[]" after it, at each occurrence; a marker without
  // the brackets stays as it is.
  EXPECT_EQ(fill_sensitive_placeholder("a=/*@SENSITIVE@*/[];b=/*@SENSITIVE@*/[];"), "a=" + object + ";b=" + object + ";");
  EXPECT_EQ(fill_sensitive_placeholder("var x = [];"), "var x = [];");
  EXPECT_EQ(fill_sensitive_placeholder("/*@SENSITIVE@*/"), "/*@SENSITIVE@*/");
}

// Continuity keeps its own domain rule but takes the exact hosts from the same list.
TEST(SignInHosts, ContinuityUsesTheSameHosts) {
  for (auto host : {"accounts.youtube.com", "account.microsoft.com", "idmsa.apple.com"}) {
    EXPECT_TRUE(is_sensitive_host(host));
    EXPECT_TRUE(continuity::privacy::is_sign_in_host(host));
  }
}

}  // namespace
}  // namespace quorvel::chrome
