/*
 * Checks the evidence drawn from where a page and its files are hosted and from server headers
 * that name a builder. A table of cases runs through one shared check, one row per test; separate
 * tests then cover value cutting, asset weights and the host lookup beneath them. Many rows come
 * as a pair, one that must fire and a near miss that must not, so a change to a matching rule
 * should keep both sides.
 */
#include <gtest/gtest.h>

#include "analysis/core/builder_hosting.h"
#include "family_case.h"

namespace quorvel::analysis::testing {
namespace {

// Holds no state; it only carries the row. The instantiated suite is named Cases/HostingEvidence,
// so the plain TEST with the same suite name below does not mix with it.
class HostingEvidence : public ::testing::TestWithParam<FamilyCase> {};
TEST_P(HostingEvidence, FiresOnlyWhereItShould) { check_case(GetParam()); }

// Two rows share this page. One gives it a URL that does not parse and still expects weight 45, so
// asset matching does not depend on the page's own address.
const std::string kScriptOnBuilder = doc("", "<script src=\"https://files.lovable.app/a.js\"></script>");

// A row gives a name, the page, the evidence id and whether it must appear, then optionally
// weight, detail, builder and label. std::nullopt fills the place of a detail so that the builder
// after it can be given. GoogleTest needs the names from case_name to be unique. Shared deployment
// hosts yield an item of weight 0: it is reported but adds nothing. In the header order row, the
// Horizons header comes first in the list and Bolt still wins, so rule order decides and not
// header order.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostingEvidence,
    ::testing::Values(
        FamilyCase{"page on builder host", {doc("", ""), "https://shop.lovable.app/"}, "host_builder", true, 55,
                   "shop.lovable.app ends with .lovable.app", "Lovable", "Hosted on Lovable"},
        FamilyCase{"page on builder host has no generic item", {doc("", ""), "https://shop.lovable.app/"},
                   "host_generic", false},
        FamilyCase{"page on builder host ignores asset hosts",
                   {doc("", "<img src=\"https://x.bolt.host/a.png\">"), "https://shop.lovable.app/"},
                   "asset_builder_host", false},
        FamilyCase{"plain host", {doc("", ""), "https://example.org/"}, "host_builder", false},
        FamilyCase{"shared deployment sub-domain", {doc("", ""), "https://my-site.vercel.app/"}, "host_generic", true,
                   0, "my-site.vercel.app ends with .vercel.app; hosting alone does not establish AI construction",
                   ""},
        FamilyCase{"bare shared deployment domain", {doc("", ""), "https://netlify.app/"}, "host_generic", true, 0},
        FamilyCase{"shared look-alike is not shared", {doc("", ""), "https://myvercel.app/"}, "host_generic", false},
        FamilyCase{"unparsable URL gives no hosting item", {doc("", ""), "not a url"}, "host_generic", false},
        FamilyCase{"unparsable URL still looks at assets", {kScriptOnBuilder, "not a url"}, "asset_builder_host", true, 45,
                   "files.lovable.app ends with .lovable.app", "Lovable", "Loads files from Lovable hosting"},
        FamilyCase{"script in blockquote is skipped",
                   {doc("", "<blockquote><script src=\"https://files.lovable.app/a.js\"></script></blockquote>")},
                   "asset_builder_host", false},
        FamilyCase{"script outside a blockquote counts", {kScriptOnBuilder}, "asset_builder_host", true, 45},
        FamilyCase{"an image of the content on builder hosting is not the page's",
                   {doc("", "<img src=\"https://files.lovable.app/a.png\">"), "not a url"}, "asset_builder_host",
                   false},
        FamilyCase{"stylesheet rel in capitals counts",
                   {doc("<link rel=\"Stylesheet\" href=\"https://x.figma.site/a.css\">", "")}, "asset_builder_host",
                   true, 25, std::nullopt, "Figma Make"},
        FamilyCase{"canonical link does not count",
                   {doc("<link rel=\"canonical\" href=\"https://x.figma.site/\">", "")}, "asset_builder_host", false},
        FamilyCase{"relative address never matches", {doc("", "<img src=\"/lovable.app/a.png\">")},
                   "asset_builder_host", false},
        FamilyCase{"social image stage",
                   {doc("<meta property=\"og:image\" content=\" https://cdn.bolt.host/og.png \">", "")},
                   "asset_builder_host", true, 40, "cdn.bolt.host ends with .bolt.host", "Bolt"},
        FamilyCase{"resource stage", {doc("", ""), "https://example.org/", {"https://a.manus.space/x.js"}},
                   "asset_builder_host", true, 40, std::nullopt, "Manus"},
        FamilyCase{"marker entries never match",
                   {doc("", ""), "https://example.org/", {"js:lovable.app", "css:--x"}}, "asset_builder_host", false},
        FamilyCase{"header names Bolt",
                   {doc("", ""), "https://example.org/", {}, {{"X-Powered-By", "Bolt.new hosting"}}},
                   "header_builder", true, 50, "x-powered-by: Bolt.new hosting", "Bolt", "Server header names Bolt"},
        FamilyCase{"header rule 1 wins whatever the order",
                   {doc("", ""),
                    "https://example.org/",
                    {},
                    {{"X-Generator", "Hostinger Horizons"}, {"x-powered-by", "bolt.new"}}},
                   "header_builder", true, 50, std::nullopt, "Bolt"},
        FamilyCase{"header rule 3", {doc("", ""), "https://example.org/", {}, {{"x-super-powered-by", "Gamma"}}},
                   "header_builder", true, 45, std::nullopt, "Gamma"},
        FamilyCase{"header needle in the wrong header",
                   {doc("", ""), "https://example.org/", {}, {{"server", "bolt.new"}}}, "header_builder", false}),
    case_name);

TEST(HostingEvidence, LongHeaderValueIsCutToEightyCharacters) {
  // 9 + 191 = 200 characters. The expected detail keeps the first 80, "bolt.new " and 71 x's, and
  // the header name in front is not counted in the 80.
  std::string value = "bolt.new " + std::string(191, 'x');
  ProvenanceReport r = analyze({doc("", ""), "https://example.org/", {}, {{"x-powered-by", value}}});
  const EvidenceItem* item = find_item(r, "header_builder");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->detail, "x-powered-by: " + value.substr(0, 80) + "…");
}

TEST(HostingEvidence, AssetWeightIsRowWeightLessTenButAtLeastTen) {
  // Figma Make weighs 35, Lovable 55.
  EXPECT_EQ(find_item(analyze({doc("<link rel=\"icon\" href=\"https://a.figma.site/x.png\">", "")}),
                      "asset_builder_host")->weight, 25);
  // The same subtraction from a script element: 55 - 10 = 45, where the icon link above gives 35 -
  // 10 = 25.
  EXPECT_EQ(find_item(analyze({doc("<script src=\"https://a.lovable.app/x.js\"></script>", "")}),
                      "asset_builder_host")->weight, 45);
}

TEST(BuilderHosting, LookupRules) {
  // Capitals and a trailing dot are ignored, as both are allowed in a host name.
  const BuilderHostRow* row = builder_for_host("APP.Lovable.App.");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->suffix, ".lovable.app");
  // The stored suffix begins with a dot, yet the bare domain matches too. notlovable.app does not,
  // because a match must start at a label boundary.
  ASSERT_NE(builder_for_host("lovable.app"), nullptr);
  EXPECT_EQ(builder_for_host("notlovable.app"), nullptr);
  EXPECT_EQ(builder_for_host(""), nullptr);
  // Only dots leaves no label to look up, so it is treated like the empty host.
  EXPECT_EQ(builder_for_host("..."), nullptr);
}

TEST(BuilderHosting, FromUrl) {
  // The scheme need not be http, and the host comes back in lower case whatever the URL used.
  auto m = builder_from_url("ftp://Files.Bolt.Host/x");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->host, "files.bolt.host");
  EXPECT_EQ(m->row->builder, "Bolt");
  // The domain appears here only as part of a path. A relative address has no host, so nothing
  // matches; the mailto address below has none either.
  EXPECT_FALSE(builder_from_url("/relative/x.lovable.app").has_value());
  EXPECT_FALSE(builder_from_url("mailto:someone@lovable.app").has_value());
  EXPECT_FALSE(builder_from_url("https://example.org/").has_value());
}

}  // namespace
}  // namespace quorvel::analysis::testing
