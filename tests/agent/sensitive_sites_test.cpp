// The sensitive-site guard: host forms, sub-domain boundaries, path patterns after decoding, the checkout
// fallback and the sign-in list first.
#include <gtest/gtest.h>

#include "agent/sensitive_site_table.h"
#include "agent/sensitive_sites.h"

namespace quorvel::agent {
namespace {

// Feeds addresses to sensitive_page_kind and path globs to path_glob_match, then turns the table
// behind the classifier back into addresses. The first two tests pin single answers by hand. The
// third builds an address from each row and expects that row's own category, so the table and the
// matcher are checked against each other. Kind 7 is the answer when no category applies, which
// takes in other schemes and text that is no URL. The tests share no state and can run in any
// order.
TEST(SensitiveSitesTest, Kinds) {
  struct Case {
    const char* address;
    int kind;
  } cases[] = {
      {"https://accounts.google.com/signin", 0},
      {"https://acme.okta.com/", 0},
      {"https://mail.google.com/mail/u/0", 1},
      {"https://MAIL.GOOGLE.COM./x", 1},  // upper case and trailing dot
      {"https://mail.google.com:8443/", 1},
      {"https://inbox.mail.google.com/", 7},  // webmail rows are exact hosts
      {"https://www.icloud.com/mail", 1},
      {"https://www.icloud.com/mail/", 1},
      {"https://www.icloud.com/mail/inbox/3", 1},
      {"https://www.icloud.com/MAIL", 1},
      {"https://www.icloud.com/%6Dail", 1},
      {"https://www.icloud.com/%6dAIL/x", 1},
      {"https://www.icloud.com/", 7},
      {"https://www.icloud.com/mailbox", 7},
      {"https://www.icloud.com/a/../mail", 1},  // the parser resolves ".."
      {"https://chase.com/", 2},
      {"https://secure.chase.com/", 2},
      {"https://a.b.secure.chase.com/x", 2},
      {"https://notchase.com/", 7},  // ends in the host without a dot in front
      {"https://chase.com.evil.example/", 7},
      {"https://github.com/settings/profile", 6},
      {"https://github.com/settings", 6},
      {"https://github.com/a/b/settings/x", 6},
      {"https://github.com/a/settings", 7},
      {"https://github.com/organizations/acme/settings/billing", 6},
      {"https://github.com/", 7},
      {"https://gitlab.com/g/p/-/settings", 6},
      {"https://gitlab.com/g/-/settings", 6},
      {"https://gitlab.com/-/settings", 7},  // "**" never matches zero segments
      {"https://gitlab.com/-/user_settings/profile", 6},
      {"https://vercel.com/team/~", 5},
      {"https://vercel.com/", 7},
      {"https://console.aws.amazon.com/ec2", 5},
      {"https://us-east-1.console.aws.amazon.com/", 5},
      {"https://shop.example/checkout", 3},
      {"https://shop.example/Checkouts/x", 3},
      {"https://shop.example/12345/checkouts/abc", 3},
      {"https://shop.example/checkout-now", 7},
      {"https://shop.example/x/checkouts", 7},
      {"https://shop.example/12345/checkout", 7},
      {"ftp://chase.com/", 7},
      {"file:///etc/passwd", 7},
      {"about:blank", 7},
      {"not a url", 7},
      {"", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(sensitive_page_kind(c.address), c.kind) << c.address;
}

TEST(SensitiveSitesTest, GlobMatching) {
  struct Case {
    const char* pattern;
    std::vector<std::string> path;
    bool match;
  } cases[] = {
      {"/", {}, true},
      {"/settings", {"settings", "profile"}, true},
      {"/settings", {}, false},
      {"/*", {"x"}, true},
      {"/*", {}, false},
      {"/*/*/settings", {"a", "b", "settings", "x"}, true},
      {"/*/*/settings", {"a", "settings"}, false},
      {"/**/-/settings", {"g", "p", "-", "settings"}, true},
      {"/**/-/settings", {"-", "settings"}, false},
      {"/**", {"a"}, true},
      {"/**", {}, false},
      {"/a/**/b", {"a", "x", "y", "b"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_glob_match(pattern_segments(c.pattern), c.path), c.match) << c.pattern;
  }
}

TEST(SensitiveSitesTest, TableShape) {
  std::size_t rows = 0;
  for (const auto& category : kSensitiveCategories) {
    for (std::size_t i = 0; i < category.count; ++i) {
      const auto& row = category.rows[i];
      ++rows;
      // The classifier finds "MAIL.GOOGLE.COM." under its row, so the table keeps one spelling of
      // a host: lower case with no dot at the end.
      EXPECT_FALSE(row.host.ends_with('.')) << row.host;
      for (char c : row.host) EXPECT_FALSE(c >= 'A' && c <= 'Z') << row.host;
      // An empty pattern is an unused slot and passes; a filled one has to start at the root.
      for (auto p : row.path_patterns) EXPECT_TRUE(p.empty() || p.starts_with('/')) << row.host;
      // Every row is reachable: its own host with its first pattern classifies as its category.
      std::string path = row.path_patterns[0].empty() ? "/" : std::string(row.path_patterns[0]);
      for (auto pos = path.find('*'); pos != std::string::npos; pos = path.find('*')) path.replace(pos, path[pos + 1] == '*' ? 2 : 1, "x");
      // This also fails when a row of another category claims the same address first.
      EXPECT_EQ(sensitive_page_kind("https://" + std::string(row.host) + path), category.kind) << row.host << path;
    }
  }
  // Adding or removing a row means changing this number too.
  EXPECT_EQ(rows, 144u);
}

}  // namespace
}  // namespace quorvel::agent
