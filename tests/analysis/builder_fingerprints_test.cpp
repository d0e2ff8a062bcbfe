/*
 * Checks single pieces of builder evidence against tiny hand-written pages. A row gives a page,
 * the id of one evidence item and whether that item must appear, and the shared check_case runs
 * it. Two tables feed the same parameterised test: the ids in the first are needle strings such as
 * data-lov-id, those in the second are named ids such as trust_center_page. Rows that must fire
 * sit beside near misses that must stay silent, so loosening a match breaks a neighbour. Two plain
 * tests cover what a row does not: two sources for one id leave a single item, and a needle's
 * shape decides its kind.
 */
#include <gtest/gtest.h>

#include "analysis/core/fingerprint_kind.h"
#include "family_case.h"

namespace quorvel::analysis::testing {
namespace {

// The fixture has no state or set-up of its own; it ties the FamilyCase type to the suite so that
// GetParam() can hand a row to the body. The plain TEST further down can share this suite name,
// because GoogleTest runs the parameterised cases under prefixed names, Rows/BuilderFingerprints
// and Extras/BuilderFingerprints.
class BuilderFingerprints : public ::testing::TestWithParam<FamilyCase> {};
// One body serves both tables, so a new check is a new row and not a new test. GoogleTest
// registers each row as a test of its own, so a failed expectation in one row does not keep the
// later rows from running.
TEST_P(BuilderFingerprints, FiresOnlyWhereItShould) { check_case(GetParam()); }

// Three rows share this element so that only its surroundings differ. In a saved page with no
// resources the evidence reads "Found ... in page source"; with an address and a loaded script
// listed it reads "Page loaded ..."; wrapped in pre and code it must give nothing.
const std::string kLovDiv = "<div data-lov-id=\"x\">hi</div>";

// Values are read by position: name, page, evidence id, whether it must appear, then the optional
// number, evidence text, builder and title. A row may stop early, and std::nullopt fills a gap
// when a later value is given. Boundaries matter in the silent rows: lovable-tagger fires between
// quotes, but lovable-taggers and _lovable-tagger do not, and opengraph-image may run on with
// "-p98pqg" but not with "s2". Each name must stay unique after case_name has turned it into a
// test name, because GoogleTest refuses duplicates within one instantiation.
INSTANTIATE_TEST_SUITE_P(
    Rows, BuilderFingerprints,
    ::testing::Values(
        // Attribute rows.
        FamilyCase{"tagger attribute from saved file", {doc("", kLovDiv)}, "data-lov-id", true, 60,
                   "Found \"data-lov-id\" in page source", "Lovable"},
        FamilyCase{"tagger attribute with loaded resources",
                   {doc("<script src=\"https://example.org/app.js\"></script>", kLovDiv),
                    "https://example.org/",
                    {"https://example.org/app.js"}},
                   "data-lov-id", true, 60, "Page loaded \"data-lov-id\""},
        FamilyCase{"tagger attribute inside code", {doc("", "<pre><code>" + kLovDiv + "</code></pre>")},
                   "data-lov-id", false},
        FamilyCase{"dyad tagger", {doc("", "<div data-dyad-id=\"1\"></div>")}, "data-dyad-id", true, 55,
                   std::nullopt, "Dyad"},
        // Badge rows.
        FamilyCase{"badge text without a builder link", {doc("", "<p>Made with Bolt</p>")}, "made with bolt", false},
        FamilyCase{"badge on a link to the builder's site",
                   {doc("", "<a href=\"https://www.bolt.new/\">Made with <b>Bolt</b></a>")}, "made with bolt", true,
                   50, std::nullopt, "Bolt", "\"Made with Bolt\" badge"},
        FamilyCase{"badge of another builder's site", {doc("", "<a href=\"https://lovable.dev/\">Made with Bolt</a>")},
                   "made with bolt", false},
        FamilyCase{"referral badge link",
                   {doc("", "<a href=\"https://bolt.new/?rid=abc\">Built with Bolt</a>")}, "bolt.new/?rid", true, 45,
                   std::nullopt, "Bolt"},
        FamilyCase{"referral link also gives its badge",
                   {doc("", "<a href=\"https://bolt.new/?rid=abc\">Built with Bolt</a>")}, "built with bolt", true},
        FamilyCase{"referral link without badge text", {doc("", "<a href=\"https://bolt.new/?rid=abc\">Try Bolt</a>")},
                   "bolt.new/?rid", false},
        FamilyCase{"referral query on another path",
                   {doc("", "<a href=\"https://bolt.new/pricing?rid=abc\">Built with Bolt</a>")}, "bolt.new/?rid",
                   false},
        // Marker rows.
        FamilyCase{"selector script global",
                   {doc("", ""), "https://example.org/", {"js:LOV_SELECTOR_SCRIPT_VERSION"}},
                   "js:lov_selector_script_version", true, 50, "Page defines LOV_SELECTOR_SCRIPT_VERSION", "Lovable"},
        FamilyCase{"global named only in the markup", {doc("", "<p>js:lov_selector_script_version</p>")},
                   "js:lov_selector_script_version", false},
        // Path rows.
        FamilyCase{"flock script path equals", {doc("<script src=\"/~flock.js\"></script>", ""), "https://example.org/"},
                   "/~flock.js", true, 50},
        FamilyCase{"flock script deeper path", {doc("<script src=\"/assets/~flock.js\"></script>", "")}, "/~flock.js",
                   false},
        FamilyCase{"uploads path contains", {doc("", "<img src=\"/x/lovable-uploads/a.png\">")}, "/lovable-uploads/",
                   true, 50},
        // File-name row.
        FamilyCase{"gptengineer script on any host", {doc("<script src=\"https://cdn.example/static/gptengineer.js\"></script>", "")},
                   "gptengineer.js", true, 55},
        FamilyCase{"gptengineer json is not the script",
                   {doc("<script src=\"https://cdn.example/static/gptengineer.json\"></script>", "")}, "gptengineer.js",
                   false},
        // Host rows.
        FamilyCase{"script from GPT Engineer's CDN",
                   {doc("<script type=\"module\" src=\"https://cdn.gpteng.co/gptengineer.js\"></script>", "")},
                   "cdn.gpteng.co", true, 55, std::nullopt, "Lovable",
                   "GPT Engineer / Lovable script (cdn.gpteng.co)"},
        FamilyCase{"default social image host and path",
                   {doc("<meta property=\"og:image\" content=\"https://lovable.dev/opengraph-image-p98pqg.png\">", "")},
                   "lovable.dev/opengraph-image", true, 45},
        FamilyCase{"social image path without boundary",
                   {doc("<meta property=\"og:image\" content=\"https://lovable.dev/opengraph-images2.png\">", "")},
                   "lovable.dev/opengraph-image", false},
        FamilyCase{"import map CDN as text only", {doc("", "<p>aistudiocdn.com</p>")}, "aistudiocdn.com", false},
        // Text rows.
        FamilyCase{"build plugin in markup", {doc("<script>import 'lovable-tagger';</script>", "")}, "lovable-tagger",
                   true, 55, "Found \"lovable-tagger\" in page source"},
        FamilyCase{"build plugin followed by s", {doc("<script>lovable-taggers</script>", "")}, "lovable-tagger", false},
        FamilyCase{"build plugin after underscore", {doc("<script>_lovable-tagger</script>", "")}, "lovable-tagger",
                   false},
        FamilyCase{"Lovable description meta",
                   {doc("<meta name=\"description\" content=\"LOVABLE GENERATED PROJECT\">", "")},
                   "lovable generated project", true, 55}),
    case_name);

// These ids are not needles: one id can be reached in several ways, as sign_in_with_lovable is by
// a meta tag, an SDK script or an OAuth link. Numbers may be negative, -20 for a CMS generator and
// -15 for WordPress assets, so such items count against a page. With two trust links the evidence
// comes from the first in document order, here a form's action, after /about is passed over. A
// generator must match an agent's name as a whole: "Claude CODE" does, "Made with Claude Code 1.0"
// does not.
INSTANTIATE_TEST_SUITE_P(
    Extras, BuilderFingerprints,
    ::testing::Values(
        FamilyCase{"cloud sign-in broker", {doc("<script src=\"/~oauth/initiate\"></script>", "")},
                   "lovable_cloud_broker", true, 40, "Page loaded \"/~oauth/initiate\"", "Lovable"},
        FamilyCase{"auth button", {doc("", "<button class=\"lovable-auth-button\">Go</button>")},
                   "lovable_auth_button", true, 35},
        FamilyCase{"auth button quoted", {doc("", "<code><button class=\"lovable-auth-button\"></button></code>")},
                   "lovable_auth_button", false},
        FamilyCase{"sign in with Lovable meta",
                   {doc("<meta name=\"lovable-signin-client-id\" content=\"x\">", "")}, "sign_in_with_lovable", true, 20,
                   "meta[name=lovable-signin-client-id]", ""},
        FamilyCase{"sign in with Lovable SDK",
                   {doc("<script src=\"https://sdk.lovable.dev/sign-in-with-lovable.js\"></script>", "")},
                   "sign_in_with_lovable", true, 20, "Page loaded \"sdk.lovable.dev/sign-in-with-lovable\""},
        FamilyCase{"sign in with Lovable OAuth link",
                   {doc("", "<a href=\"https://lovable.dev/oauth/authorize?client=1\">Sign in</a>")},
                   "sign_in_with_lovable", true, 20, "lovable.dev/oauth/authorize"},
        FamilyCase{"trust page naming Lovable",
                   {doc("", "<p>Security at Lovable</p>"), "https://x.example/.well-known/trust.html"},
                   "trust_center_page", true, 55},
        FamilyCase{"trust page naming Lovable has no link item",
                   {doc("", "<p>Lovable.</p><a href=\"/.well-known/trust.json\">t</a>"),
                    "https://x.example/.well-known/trust.html"},
                   "trust_center_link", false},
        FamilyCase{"trust link on another page",
                   {doc("", "<a href=\"https://other.example/.well-known/trust.html/\">Trust</a>")},
                   "trust_center_link", true, 35, "/.well-known/trust.html/"},
        FamilyCase{"the first of two trust links",
                   {doc("", "<a href=\"/about\">a</a><form action=\"https://o.example/.well-known/trust.json\"></form>"
                            "<a href=\"https://p.example/.well-known/trust.html\">t</a>")},
                   "trust_center_link", true, 35, "/.well-known/trust.json"},
        FamilyCase{"author meta in capitals", {doc("<meta name=\"author\" content=\"LOVABLE\">", "")}, "builder_meta",
                   true, 45, "meta[name=author] content=\"LOVABLE\"", "Lovable"},
        FamilyCase{"author Lovable Team", {doc("<meta name=\"author\" content=\"Lovable Team\">", "")}, "builder_meta",
                   false},
        FamilyCase{"generator names an agent", {doc("<meta name=\"generator\" content=\"Claude CODE\">", "")},
                   "agent_provenance", true, 60,
                   "Generator: Claude CODE (unverified publisher declaration)",
                   "Claude Code", "Publisher names Claude Code as site generator"},
        FamilyCase{"generator sentence is no agent",
                   {doc("<meta name=\"generator\" content=\"Made with Claude Code 1.0\">", "")}, "agent_provenance",
                   false},
        FamilyCase{"generator names a builder", {doc("<meta name=\"generator\" content=\"Lovable\">", "")},
                   "generator_ai", true, 55, std::nullopt, "Lovable", "Generator tag names Lovable"},
        FamilyCase{"generator word without boundary", {doc("<meta name=\"generator\" content=\"bolted\">", "")},
                   "generator_ai", false},
        FamilyCase{"generator names a CMS", {doc("<meta name=\"generator\" content=\"WordPress 6.5\">", "")},
                   "generator_cms", true, -20, std::nullopt, ""},
        FamilyCase{"declared AI-built site", {doc("<meta name=\"ai-built\" content=\"TRUE\">", "")},
                   "agent_provenance", true, 60, std::nullopt, "", "Publisher declares an AI-built website"},
        FamilyCase{"social image on GPT Engineer's domain",
                   {doc("<meta property=\"og:image\" content=\"https://www.GPTEngineer.app/x.png\">", "")},
                   "og_lovable", true, 45, "https://www.GPTEngineer.app/x.png", "Lovable"},
        FamilyCase{"relative social image", {doc("<meta property=\"og:image\" content=\"/x.png\">", "")}, "og_lovable",
                   false},
        FamilyCase{"WordPress assets", {doc("<link rel=\"stylesheet\" href=\"/wp-content/themes/a.css\">", "")},
                   "wordpress", true, -15, "wp-content assets in page source", ""}),
    case_name);

// Either meta tag can produce agent_provenance alone, as two rows above show. This covers a page
// that carries both.
TEST(BuilderFingerprints, AgentGeneratorWinsOverDeclaration) {
  // The generator is written in lower case, so the last check also proves that the reported name
  // is the builder's usual spelling and not the page's text.
  ProvenanceReport r = analyze({doc("<meta name=\"generator\" content=\"aider\"><meta name=\"ai-built\" content=\"true\">", "")});
  // Counted by hand because a lookup by id would find one item and hide a second one.
  int count = 0;
  // The comparison is a bool, so each match adds one and anything else adds zero.
  for (const EvidenceItem& item : r.signals) count += item.id == "agent_provenance";
  // A count of 2 would mean that the declaration was reported beside the generator it should give
  // way to.
  EXPECT_EQ(count, 1);
  // The builder is optional, so it must be seen to hold a value before the next line dereferences
  // it; ASSERT leaves the test here if it is empty.
  ASSERT_TRUE(find_item(r, "agent_provenance")->builder.has_value());
  // A builder name can only come from the generator tag, since content="true" names nobody. This
  // is what shows which of the two sources was kept.
  EXPECT_EQ(*find_item(r, "agent_provenance")->builder, "Aider");
}

// The kind is worked out from the needle's text alone, so writing a needle differently can change
// how it is matched. The samples are made up where possible, to pin the shape and not a table
// entry.
TEST(FingerprintKinds, NeedleShapes) {
  // Compare with gamma-badge below: both are hyphenated words, yet only this one is an attribute,
  // so a hyphen does not decide it.
  EXPECT_EQ(classify_fingerprint("data-lov-id"), FingerprintKind::attribute);
  // "made in" counts as badge wording as well as the "made with" and "built with" used by the rows
  // above.
  EXPECT_EQ(classify_fingerprint("made in bolt"), FingerprintKind::badge);
  // The js: prefix is enough, even before a one-letter name.
  EXPECT_EQ(classify_fingerprint("js:x"), FingerprintKind::marker);
  // A leading slash makes a path, with or without a file name at the end.
  EXPECT_EQ(classify_fingerprint("/x/"), FingerprintKind::path);
  // This needle and the next both contain a dot. The script ending has to be recognised ahead of
  // the host form, or a.js would pass for a domain.
  EXPECT_EQ(classify_fingerprint("a.js"), FingerprintKind::file_name);
  // Dots without a script ending and without a slash make a host.
  EXPECT_EQ(classify_fingerprint("cdn.x.io"), FingerprintKind::host);
  // The word "badge" in a needle does not make it a badge; without the wording of a badge phrase
  // it falls to plain text.
  EXPECT_EQ(classify_fingerprint("gamma-badge"), FingerprintKind::text);
}

}  // namespace
}  // namespace quorvel::analysis::testing
