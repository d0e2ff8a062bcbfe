/*
 * Checks the constant tables used to recognise site builders: hosting suffixes, shared suffixes,
 * fingerprint needles and the builders' own domains. The expected builders, weights and kinds are
 * written out again here in table order, so adding, moving or reweighting a row needs the same
 * edit in the test. Other checks concern the form of the rows, such as lower case, uniqueness and
 * weight ranges. For fingerprints the kind is worked out from the needle's text by
 * classify_fingerprint, which ties table and classifier together.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <utility>

#include "analysis/core/builder_data.h"
#include "analysis/core/fingerprint_kind.h"
#include "html/selector.h"

namespace quorvel::analysis {
namespace {

// Looks for ASCII capitals only; digits, dots and other bytes pass, and so does an empty string.
bool is_lower(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

TEST(BuilderData, HostingTableHasUniqueDottedSuffixes) {
  auto rows = builder_host_rows();
  // The builder and weight of each row, in lookup order: a page's hosting finding weighs what its row says.
  const std::pair<std::string_view, int32_t> expected[] = {
      {"Lovable", 55},        {"Lovable", 55},        {"Lovable", 55}, {"Lovable", 55},
      {"Lovable", 55},        {"Bolt", 50},           {"Bolt", 50},    {"v0", 50},
      {"v0", 50},             {"v0", 50},             {"Base44", 50},  {"Base44", 50},
      {"Mocha", 45},          {"Mocha", 45},          {"Mocha", 45},   {"Rocket", 45},
      {"Rocket", 45},         {"Leap", 45},           {"Macaly", 45},  {"Macaly", 45},
      {"Magic Patterns", 45}, {"Magic Patterns", 45}, {"Gamma", 40},   {"Manus", 50},
      {"Create (Anything)", 45}, {"Emergent", 50},    {"Emergent", 50}, {"Emergent", 50},
      {"Figma Make", 35},     {"Durable", 45},
  };
  // Fatal on purpose: the loop below indexes expected by the row number and would run past its end
  // if the table had grown.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].builder, expected[i].first) << "row " << i + 1 << " " << rows[i].suffix;
    EXPECT_EQ(rows[i].weight, expected[i].second) << "row " << i + 1 << " " << rows[i].suffix;
  }
  std::set<std::string_view> seen;
  for (const BuilderHostRow& row : rows) {
    EXPECT_TRUE(row.suffix.starts_with('.')) << row.suffix;
    EXPECT_GT(row.suffix.size(), 3u) << row.suffix;
    // The search starts at 1 to skip the leading dot. A suffix like ".example.app" passes, while
    // ".app" alone would match every site under that top-level domain.
    EXPECT_NE(row.suffix.find('.', 1), std::string_view::npos) << row.suffix << " needs a dot after its first label";
    EXPECT_TRUE(is_lower(row.suffix)) << row.suffix;
    EXPECT_TRUE(seen.insert(row.suffix).second) << "duplicate " << row.suffix;
    EXPECT_GE(row.weight, 35);
    EXPECT_LE(row.weight, 55);
    EXPECT_FALSE(row.builder.empty());
  }
}

TEST(BuilderData, SharedSuffixesAreDottedAndNoBuilderHosts) {
  EXPECT_EQ(shared_host_suffixes().size(), 8u);
  for (std::string_view s : shared_host_suffixes()) {
    EXPECT_TRUE(s.starts_with('.')) << s;
    EXPECT_TRUE(is_lower(s)) << s;
    // Only exact equality is ruled out; a shared suffix that is the tail of a builder's suffix
    // would pass.
    for (const BuilderHostRow& row : builder_host_rows()) EXPECT_NE(s, row.suffix);
  }
}

TEST(BuilderData, FingerprintRowsAreClassifiedAsTheirKind) {
  auto rows = fingerprint_rows();
  // Must stop the test on a mismatch, because kinds holds exactly 33 entries and is indexed by row
  // below.
  ASSERT_EQ(rows.size(), 33u);
  // The kind of each row, in table order.
  using K = FingerprintKind;
  const K kinds[33] = {K::attribute, K::text,   K::host,   K::file_name, K::text,   K::host,   K::badge,
                       K::badge,     K::badge,  K::host,   K::badge,     K::badge,  K::text,   K::host,
                       K::badge,     K::path,   K::path,   K::marker,    K::host,   K::badge,  K::host,
                       K::host,      K::host,   K::host,   K::attribute, K::attribute, K::badge, K::badge,
                       K::host,      K::host,   K::text,   K::marker,    K::host};
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const FingerprintRow& row = rows[i];
    EXPECT_EQ(classify_fingerprint(row.needle), kinds[i]) << "row " << i + 1 << " " << row.needle;
    EXPECT_TRUE(is_lower(row.needle)) << row.needle;
    EXPECT_TRUE(ids.insert(row.needle).second) << "duplicate " << row.needle;
    EXPECT_GE(row.weight, 30);
    EXPECT_LE(row.weight, 60);
    // An attribute needle is used as the inside of an attribute selector, so it has to parse once
    // it is put in square brackets.
    if (kinds[i] == K::attribute) {
      EXPECT_TRUE(html::Selector::parse("[" + std::string(row.needle) + "]").has_value());
    }
    if (kinds[i] == K::host) {
      bool marker = false;
      // The endings are searched anywhere in the needle and not just at its end, since a path may
      // follow the host.
      for (std::string_view m : {".com", ".co", ".app", ".sh", ".io", ".new", ".dev"})
        marker = marker || row.needle.find(m) != std::string_view::npos;
      EXPECT_TRUE(marker) << row.needle;
      // The host part of a host row is a lower-case host name.
      std::string_view host = row.needle.substr(0, row.needle.find('/'));
      // Without a slash, find returns npos and substr takes the whole needle; "a.com/x" would give
      // "a.com". The path is left out because it may hold other characters.
      EXPECT_EQ(host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-"), std::string_view::npos) << row.needle;
      // A plain host row names its host in its label.
      if (row.needle.find('/') == std::string_view::npos) {
        EXPECT_NE(row.label.find(row.needle), std::string_view::npos) << row.label;
      }
    }
  }
}

TEST(BuilderData, BuilderSitesAreBareLowerCaseDomains) {
  EXPECT_EQ(builder_sites().size(), 7u);
  std::set<std::string_view> builders;
  for (const BuilderSite& s : builder_sites()) {
    EXPECT_FALSE(s.domain.starts_with("www.")) << s.domain;
    EXPECT_TRUE(is_lower(s.domain));
    // Unique by builder, not by domain: a builder with two sites would fail here.
    EXPECT_TRUE(builders.insert(s.builder).second);
  }
}

TEST(BuilderData, NamedHostsAreConsistent) {
  // Bolt's site domain is both a builder site and a hosting row, and the referral and badge rows use it.
  bool site = false;
  // Domain and builder must match in the same row, so the flag can't be set by two different rows
  // together.
  for (const BuilderSite& s : builder_sites()) site = site || (s.domain == kBoltSiteDomain && s.builder == "Bolt");
  EXPECT_TRUE(site);
  bool lovable = false;
  for (const BuilderSite& s : builder_sites()) lovable = lovable || (s.domain == kLovableSiteDomain);
  EXPECT_TRUE(lovable);
  bool referral = false, badge_js = false, og = false;
  for (const FingerprintRow& r : fingerprint_rows()) {
    // The needles are rebuilt from the domain constant, so changing the constant without the
    // fingerprint rows, or the other way round, fails here.
    referral = referral || r.needle == std::string(kBoltSiteDomain) + "/?rid";
    badge_js = badge_js || r.needle == std::string(kBoltSiteDomain) + "/badge.js";
    og = og || r.needle == std::string(kLovableSiteDomain) + "/opengraph-image";
  }
  EXPECT_TRUE(referral);
  EXPECT_TRUE(badge_js);
  EXPECT_TRUE(og);
}

}  // namespace
}  // namespace quorvel::analysis
