// Builder marks in a page's content are the content's, not the page's: a forum comment's image on a
// builder's hosting or upload path, or a tagger attribute pasted into a comment, must not make a plain
// forum look AI-built, while the same marks on what the page loads as its own still count.
#include <gtest/gtest.h>

#include "analysis/facts/own_files.h"
#include "family_case.h"

namespace quorvel::analysis::testing {
namespace {

constexpr std::string_view kForumUrl = "https://forum.example.org/t/tide-tables/42";

// A plain forum thread: its logo and avatars on its own site, three posts, `comment` inside the second.
std::string forum(std::string_view head, std::string_view comment) {
  std::string body =
      "<header><img src=\"/static/logo.png\" alt=\"Coastal Forum\"><nav><a href=\"/latest\">Latest</a> "
      "<a href=\"/top\">Top</a> <a href=\"/about\">About</a></nav></header><main><h1>Tide tables for the "
      "north shore</h1>";
  // The posts also give the body bulk. With the header and the footer the markup holds 34 elements
  // before a comment is added, so the pasted fragment with its three tagged elements is 3 of 37,
  // far below the third at which a tagger attribute counts on its own.
  for (int i = 1; i <= 3; ++i) {
    body += "<article class=\"post\"><div class=\"author\"><img src=\"/avatars/" + std::to_string(i) +
            ".png\" alt=\"\"><a href=\"/u/sailor" + std::to_string(i) + "\">sailor" + std::to_string(i) +
            "</a></div><div class=\"cooked\"><p>Has anyone compared the harbour gauge with the printed tables "
            "this month? The evening low was later than the booklet said.</p>";
    // The comment goes inside the post's text block, within an article in main, so its markup
    // stands where a visitor's would. The first and third posts stay the same in every case.
    if (i == 2) body += comment;
    body += "</div><footer><a href=\"#reply\">Reply</a></footer></article>";
  }
  body += "</main><footer><p>Run by volunteers since 2009.</p></footer>";
  // The string_view is copied into a std::string because the concatenation has no overload for a
  // view. The head goes after the forum's own title and style sheet, so whatever a case puts there
  // is the page's own and not part of a post.
  return doc("<title>Tide tables - Coastal Forum</title><link rel=\"stylesheet\" href=\"/static/forum.css\">" +
                 std::string(head),
             body);
}

// Builds the page with its address and the list of files it loaded. Markup and loaded files are
// separate inputs: a case may name a mark in the markup alone, in the list alone, or in both, and
// each way is tried below.
Page forum_page(std::string_view head, std::string_view comment, std::vector<std::string> resources = {}) {
  // The list is taken by value, so it can be extended here without touching the case's copy. The
  // forum's two files come first in every page, which means the baseline and the marked page
  // differ only by what the case adds.
  resources.insert(resources.begin(), {"https://forum.example.org/static/forum.css",
                                       "https://forum.example.org/static/logo.png"});
  return Page{forum(head, comment), std::string(kForumUrl), std::move(resources)};
}

// When resources stays empty, as in the tagger cases, the mark is present in the markup only and
// no loaded file backs it.
struct ContentCase {
  std::string name;
  std::string comment;
  std::vector<std::string> resources = {};
};

// Google Test finds this by argument-dependent lookup, so it has to stay in the namespace of
// ContentCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.name; }

class MarkInContent : public ::testing::TestWithParam<ContentCase> {};

// The mark in the comment adds nothing: the page scores as it does without it, far from the Likely line.
TEST_P(MarkInContent, LeavesThePageAsItIsWithoutIt) {
  const ContentCase& c = GetParam();
  // The baseline has an ordinary comment in the same place, so a difference in score comes from
  // the mark and not from one post being empty.
  ProvenanceReport plain = analyze(forum_page("", "<p>Thanks, that helps.</p>"));
  ProvenanceReport marked = analyze(forum_page("", c.comment, c.resources));
  // Equality is stricter than the verdict below: a mark that added a few points would leave the
  // verdict unchanged but fail here.
  EXPECT_EQ(marked.score, plain.score);
  EXPECT_EQ(marked.verdict, Verdict::unlikely_ai);
  // Looks at each signal as well as the total, since one that names a builder while adding no
  // points would pass the score check. The message gives its id and detail, to show which rule
  // fired.
  for (const EvidenceItem& item : marked.signals)
    EXPECT_FALSE(item.builder.has_value()) << item.id << ": " << item.detail;
  EXPECT_FALSE(marked.platform.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkInContent,
    ::testing::Values(
        ContentCase{"upload on Lovable hosting",
                    "<img src=\"https://tides.lovable.app/lovable-uploads/x.png\">",
                    {"https://tides.lovable.app/lovable-uploads/x.png"}},
        ContentCase{"upload path on another host",
                    "<img src=\"https://images.example.net/lovable-uploads/x.png?w=600\">",
                    {"https://images.example.net/lovable-uploads/x.png"}},
        ContentCase{"image on Base44 hosting", "<img src=\"https://media.base44.app/images/x.png\">",
                    {"https://media.base44.app/images/x.png"}},
        ContentCase{"tagger attribute in the comment",
                    "<p data-lov-id=\"src/pages/Index.tsx:12:4\">Here is what my app shows:</p>"},
        ContentCase{"tagger attributes on a pasted fragment",
                    "<div data-dyad-id=\"a\" data-dyad-name=\"Card\"><span data-lov-id=\"b\">Low 18:42</span>"
                    "<span data-lov-id=\"c\">High 00:57</span></div>"},
        ContentCase{"srcset candidate on a builder's storage",
                    "<img srcset=\"https://x.bolt.host/a.png 1x, https://tides.lovable.app/lovable-uploads/b.png 2x\">",
                    {"https://tides.lovable.app/lovable-uploads/b.png"}},
        ContentCase{"picture source and video poster on builder hosting",
                    "<picture><source srcset=\"https://a.manus.space/hero.webp\"><img src=\"/u/hero.png\"></picture>"
                    "<video poster=\"https://cdn.macaly.app/u/p.jpg\" src=\"https://m.mocha.app/v.mp4\"></video>",
                    {"https://a.manus.space/hero.webp", "https://cdn.macaly.app/u/p.jpg", "https://m.mocha.app/v.mp4"}},
        ContentCase{"embedded demo app in a frame", "<iframe src=\"https://tide-demo.lovable.app/\"></iframe>",
                    {"https://tide-demo.lovable.app/"}},
        ContentCase{"uploads on builders' storage and CDNs",
                    "<img src=\"https://files.manuscdn.com/user_upload_by_module/1/a.png\">"
                    "<img src=\"https://cdn.example.net/manus-storage/b.webp\">"
                    "<img src=\"https://storage.googleapis.com/gpt-engineer-file-uploads/d.png\">"
                    "<img src=\"https://ext.same-assets.com/1/e.svg\">",
                    {"https://files.manuscdn.com/user_upload_by_module/1/a.png",
                     "https://cdn.example.net/manus-storage/b.webp",
                     "https://storage.googleapis.com/gpt-engineer-file-uploads/d.png",
                     "https://ext.same-assets.com/1/e.svg"}}),
    [](const ::testing::TestParamInfo<ContentCase>& info) {
      std::string out;
      // Google Test accepts only letters, digits and underscores in a generated name, so "upload
      // on Lovable hosting" becomes upload_on_Lovable_hosting. Two names that differ only in
      // punctuation would collide. The cast is needed because isalnum is undefined for negative
      // char values.
      for (char ch : info.param.name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return out;
    });

// The same marks on what the forum page loads as its own still count.
class MarkOnOwnFiles : public ::testing::TestWithParam<FamilyCase> {};
TEST_P(MarkOnOwnFiles, Counts) { check_case(GetParam()); }

// Several cases work in pairs that change one thing. The same bucket picture counts beside a
// base44.com icon but not beside a mocha-cdn.com one, the same slide counts on deck.gamma.site but
// not on deck.example.com, and a single tagged element counts only when the loaded script belongs
// to the tagger's builder. Keep both halves together when editing, as each shows what the other
// depends on.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkOnOwnFiles,
    ::testing::Values(
        FamilyCase{"script from Lovable hosting",
                   forum_page("<script src=\"https://tides.lovable.app/assets/index-1.js\"></script>", ""),
                   "asset_builder_host", true, 45, "tides.lovable.app ends with .lovable.app", "Lovable"},
        FamilyCase{"style sheet from Base44 hosting",
                   forum_page("<link rel=\"stylesheet\" href=\"https://media.base44.app/app.css\">", ""),
                   "asset_builder_host", true, 40, std::nullopt, "Base44"},
        FamilyCase{"icon from Lovable hosting",
                   forum_page("<link rel=\"icon\" href=\"https://tides.lovable.app/favicon.ico\">", ""),
                   "asset_builder_host", true, 45, std::nullopt, "Lovable"},
        FamilyCase{"social image on Lovable's upload path",
                   forum_page("<meta property=\"og:image\" content=\"https://tides.lovable.app/lovable-uploads/x.png\">",
                              "", {"https://tides.lovable.app/lovable-uploads/x.png"}),
                   "/lovable-uploads/", true, 50, "Page loaded \"/lovable-uploads/\"", "Lovable"},
        FamilyCase{"social image on Lovable hosting",
                   forum_page("<meta property=\"og:image\" content=\"https://tides.lovable.app/lovable-uploads/x.png\">",
                              ""),
                   "asset_builder_host", true, 45, std::nullopt, "Lovable"},
        FamilyCase{"upload path on the page's own host",
                   forum_page("", "<img src=\"/lovable-uploads/x.png\">",
                              {"https://forum.example.org/lovable-uploads/x.png"}),
                   "/lovable-uploads/", true, 50, std::nullopt, "Lovable"},
        FamilyCase{"upload path on another host of the page's own site",
                   forum_page("", "<img src=\"https://www.example.org/lovable-uploads/x.png\">"),
                   "/lovable-uploads/", true, 50},
        FamilyCase{"storage path on the page's own host",
                   forum_page("", "<img src=\"/manus-storage/hero.webp\">"), "builder_storage_path", true, 50,
                   std::nullopt, "Manus"},
        FamilyCase{"storage bucket as the social image",
                   forum_page("<meta name=\"twitter:image\" content=\"https://qx.supabase.co/storage/v1/object/public/"
                              "base44-prod/public/1/og.png\">",
                              ""),
                   "builder_storage_path", true, 50, std::nullopt, "Base44"},
        FamilyCase{"builder's CDN as the touch icon",
                   forum_page("<link rel=\"apple-touch-icon\" href=\"https://files.manuscdn.com/icon.png\">", ""),
                   "builder_asset_host", true, 40, std::nullopt, "Manus"},
        FamilyCase{"runtime calls that no element of the content names",
                   forum_page("", "", {"https://base44.app/api/apps/68a1/entities/Post"}), "base44.app", true, 45,
                   std::nullopt, "Base44"},
        FamilyCase{"a file loaded both as the content's picture and as the social image",
                   forum_page("<meta property=\"og:image\" content=\"https://media.base44.app/x.png\">",
                              "<img src=\"https://media.base44.app/x.png\">", {"https://media.base44.app/x.png"}),
                   "asset_builder_host", true, 40, std::nullopt, "Base44"},
        // A content file of a builder that the page's host or own files already name is the page's own.
        FamilyCase{"upload bucket beside the builder's own favicon",
                   forum_page("<link rel=\"icon\" href=\"https://base44.com/logo_v2.svg\">",
                              "<img src=\"https://qx.supabase.co/storage/v1/object/public/base44-prod/public/1/c.png\">"),
                   "builder_storage_path", true, 50, std::nullopt, "Base44"},
        FamilyCase{"upload bucket beside another builder's favicon",
                   forum_page("<link rel=\"icon\" href=\"https://mocha-cdn.com/favicon.ico\">",
                              "<img src=\"https://qx.supabase.co/storage/v1/object/public/base44-prod/public/1/c.png\">"),
                   "builder_storage_path", false},
        FamilyCase{"slides from the CDN of the builder hosting the page",
                   {doc("", "<img src=\"https://cdn.gamma.app/x/slide1.png\">"), "https://deck.gamma.site/"},
                   "cdn.gamma.app", true, 45, std::nullopt, "Gamma"},
        FamilyCase{"builder CDN picture on a page its builder does not host",
                   {doc("", "<img src=\"https://cdn.gamma.app/x/slide1.png\">"), "https://deck.example.com/"},
                   "cdn.gamma.app", false},
        FamilyCase{"one tagged element on a page the tagger's builder hosts",
                   forum_page("", "<p data-lov-id=\"a\">x</p>", {"https://cdn.gpteng.co/gptengineer.js"}),
                   "data-lov-id", true, 60, std::nullopt, "Lovable"},
        FamilyCase{"one tagged element beside another builder's script",
                   forum_page("", "<p data-lov-id=\"a\">x</p>", {"https://static.rocket.new/rocket-web.js"}),
                   "data-lov-id", false}),
    case_name);

// A component tagger marks the page's own structure: its attribute counts when the marked subtrees hold at
// least a third of the body's elements.
TEST(TaggerAttribute, CountsWhenItCoversAThirdOfTheBody) {
  // Builds a body of exactly marked + plain elements. Only the outer div carries the attribute,
  // and its children count because they lie in its subtree.
  auto page = [](int marked, int plain) {
    std::string body = "<div data-lov-id=\"a\">";
    // Starts at 1 because the div itself is the first marked element: page(10, 20) has the div,
    // nine paragraphs inside it and twenty outside.
    for (int i = 1; i < marked; ++i) body += "<p>x</p>";
    body += "</div>";
    for (int i = 0; i < plain; ++i) body += "<p>y</p>";
    return Page{doc("", body)};
  };
  // The boundary is inclusive: three times 10 reaches 30, but not 31, so one more plain paragraph
  // in the next check removes the item.
  EXPECT_NE(find_item(analyze(page(10, 20)), "data-lov-id"), nullptr);  // 10 of 30
  EXPECT_EQ(find_item(analyze(page(10, 21)), "data-lov-id"), nullptr);  // 10 of 31
  // There is no minimum number of elements: one tagged div that is the whole body is enough.
  EXPECT_NE(find_item(analyze(page(1, 0)), "data-lov-id"), nullptr);
  // Nested marks are counted once, with their subtree.
  EXPECT_EQ(find_item(analyze(Page{doc("", "<div data-lov-id=\"a\"><p data-lov-id=\"b\">x</p></div>" +
                                               std::string("<p>y</p>") + "<p>y</p><p>y</p><p>y</p><p>y</p>")}),
                      "data-lov-id"),
            nullptr);  // 2 of 7
}

TEST(OwnFiles, SiteAndKey) {
  // The host is lower-cased, its trailing dot is dropped, and co.uk is treated as a suffix, so
  // three labels remain instead of two.
  EXPECT_EQ(host_site("WWW.Example.co.uk."), "example.co.uk");
  // An IP address is kept whole, as cutting it to its last labels would join unrelated hosts.
  EXPECT_EQ(host_site("127.0.0.1"), "127.0.0.1");
  auto u = url::Url::parse("https://a.example.org/x/y.png?w=1#top");
  ASSERT_TRUE(u);
  // Query and fragment are dropped, so a picture written with ?w=600 in the markup matches the
  // same file listed without it.
  EXPECT_EQ(file_key(*u), "https://a.example.org/x/y.png");
  auto page = url::Url::parse("https://forum.example.org/t/1");
  ASSERT_TRUE(page);
  ASSERT_TRUE(html::Document::parse(""));
  // The srcset has a comma inside an address, b,c.png, and another with no space after it
  // following 3x, so splitting at every comma would break the first and splitting only at comma
  // and space would miss the last candidate.
  auto d = html::Document::parse(
      "<img src=\"https://x.lovable.app/a.png\" srcset=\"/own.png 2x, https://b.bolt.host/b,c.png 3x,"
      "https://c.example.net/c.png\"><input type=image src=\"https://d.example.net/d.png\">"
      "<input src=\"https://e.example.net/e.png\"><object data=\"https://f.example.net/f.swf\"></object>"
      "<script src=\"https://g.example.net/g.js\"></script>");
  ASSERT_TRUE(d);
  ContentFiles files = collect_content_files(*d, &*page, {}, {});
  // The whole set is compared, so extra entries fail too: /own.png is on the page's site, an input
  // without type=image loads no picture, and a script is not content.
  EXPECT_EQ(files.foreign, (std::unordered_set<std::string>{
                               "https://x.lovable.app/a.png", "https://b.bolt.host/b,c.png",
                               "https://c.example.net/c.png", "https://d.example.net/d.png",
                               "https://f.example.net/f.swf"}));
}

}  // namespace
}  // namespace quorvel::analysis::testing
