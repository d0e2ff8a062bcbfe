/*
 * Checks three structures built from a parsed page: element statistics, the evidence graph and the
 * trail of outgoing links. The statistics come from a full pass over the elements and from
 * separate layout lists, which have their own caps and flags. The graph tests flatten nodes and
 * edges into plain lists, so building order is checked together with content. The trail tests
 * follow links from their place in the page to counts and sites. In all three parts, pages just
 * over or far over a limit show where counting stops and which flag is raised.
 */
#include <gtest/gtest.h>

#include <string>

#include "analysis/graph/construction_stats.h"
#include "analysis/graph/evidence_graph.h"
#include "analysis/graph/source_trail.h"
#include "html/document.h"
#include "page_helpers.h"

namespace quorvel::analysis::testing {
namespace {

html::Document parse(const std::string& html) {
  auto d = html::Document::parse(html);
  EXPECT_TRUE(d.has_value());
  return std::move(*d);
}

// The counts cover what stands inside the body: html, head and body are not included, and an
// element directly under the body has depth 1.
DomStats stats_of(const std::string& body) { return construction_statistics(parse(doc("", body))); }

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ConstructionStatistics, CapsAndFlags) {
  // The full pass stops at 4096 elements, and that sets scan_truncated. The layout list still sees
  // the 5000 and samples 4096 of them, which does not count as truncation of the list.
  DomStats big = stats_of(repeat("<i></i>", 5000));
  EXPECT_EQ(big.elements, 4096u);
  EXPECT_TRUE(big.truncated && big.scan_truncated);
  EXPECT_FALSE(big.children_truncated);
  EXPECT_EQ(big.layout.observed, 5000u);  // the kept list goes on past the full pass
  EXPECT_EQ(big.layout.sampled, 4096u);
  EXPECT_FALSE(big.layout.truncated);

  // The 70 items pass the limit of 64 children for one parent, so a different flag is raised. The
  // items themselves are still counted in full. They hold only text, so children_sum comes from
  // the ul alone.
  DomStats list = stats_of("<ul>" + repeat("<li>x</li>", 70) + "</ul>");
  EXPECT_TRUE(list.truncated && list.children_truncated);
  EXPECT_FALSE(list.scan_truncated);
  EXPECT_EQ(list.list_items, 70u);
  EXPECT_EQ(list.layout.children_sum, 64u);  // counted children stop at 64

  // The header list has a smaller cap of 256 and a flag of its own, so 300 elements truncate it
  // but not the main list.
  DomStats kept = stats_of(repeat("<b></b>", 300));
  EXPECT_EQ(kept.layout.observed, 300u);
  EXPECT_EQ(kept.layout_header.observed, 256u);
  EXPECT_TRUE(kept.layout_header.truncated);
  EXPECT_FALSE(kept.layout.truncated);

  // One element more than the list's cap of 32768.
  DomStats huge = stats_of(repeat("<b></b>", 32769));
  EXPECT_TRUE(huge.layout.truncated);
  EXPECT_EQ(huge.layout.observed, 32768u);
}

TEST(ConstructionStatistics, RepeatedCards) {
  // Ten equal siblings form one group of ten components, each with four element children.
  DomStats cards = stats_of(repeat("<div><img><h3>t</h3><p>p</p><a>a</a></div>", 10));
  EXPECT_EQ(cards.repeated_groups, 1u);
  EXPECT_EQ(cards.repeated_components, 10u);
  EXPECT_EQ(cards.headings, 10u);
  DomStats small = stats_of(repeat("<div><img><h3>t</h3><p>p</p></div>", 10));
  EXPECT_EQ(small.repeated_groups, 0u);  // three children, no grandchildren: not a candidate
}

TEST(ConstructionStatistics, CountersAndClassTokens) {
  DomStats s = stats_of("<div class=\"md:flex  w-[10px] p-4\" style=\"x\" aria-label=\"a\"><h4>h</h4>"
                        "<div role=\"button\"></div><input type=button><select></select><nav></nav></div>");
  // The double blank makes no empty token. The characters are those of the tokens alone: 7 + 8 + 3
  // = 18. The colon in md:flex makes the variant and the brackets in w-[10px] the arbitrary value.
  EXPECT_EQ(s.class_tokens, 3u);
  EXPECT_EQ(s.variant_tokens, 1u);
  EXPECT_EQ(s.arbitrary_tokens, 1u);
  EXPECT_EQ(s.class_characters, 18u);
  // An h4 is not counted as a heading here, though the h3 in the cards above is.
  EXPECT_EQ(s.headings, 0u);
  EXPECT_EQ(s.divs, 2u);
  // Neither a button role nor an input of type button counts as a button. That input and the
  // select make up the two inputs.
  EXPECT_EQ(s.buttons, 0u);
  EXPECT_EQ(s.inputs, 2u);
  EXPECT_EQ(s.landmarks, 1u);
  EXPECT_EQ(s.styled_elements, 1u);
  EXPECT_EQ(s.inline_styles, 1u);
  // Only the aria-label counts; a role alone does not make an aria element.
  EXPECT_EQ(s.aria_elements, 1u);
  EXPECT_EQ(s.max_depth, 2u);

  std::string many;
  for (int i = 0; i < 200; ++i) many += "c" + std::to_string(i) + " ";
  DomStats capped = stats_of("<p class=\"" + many + "\"></p><p class=\"" + std::string(300, 'x') + "\"></p>");
  // One element gives at most 128 tokens of its 200, and the second adds its single long one: 128
  // + 1.
  EXPECT_EQ(capped.class_tokens, 129u);
  EXPECT_EQ(capped.layout.classes_max, 128u);
  // The sorted values are 1 and 128, and the index floor((2 - 1) * 50 / 100) = 0 picks the
  // smaller.
  EXPECT_EQ(capped.layout.classes_p50, 1u);
}

TEST(ConstructionStatistics, KeptListLeavesOutScriptsAndSvgInsides) {
  DomStats s = stats_of("<script></script><style></style><template><b></b></template><math><mi></mi></math>"
                        "<svg><g><path></path></g></svg><p>x</p>");
  EXPECT_EQ(s.elements, 10u);  // the full pass counts them all
  EXPECT_EQ(s.svgs, 1u);
  // The svg itself is kept but its insides are not. Script, style, template and math are left out
  // together with what they hold.
  EXPECT_EQ(s.layout.observed, 2u);  // svg and p
  EXPECT_EQ(s.layout.svgs, 1u);
  EXPECT_EQ(s.layout.children_sum, 0u);  // an svg's children do not count

  DomStats one = stats_of("<p class=\"a b\"><b></b></p>");
  // Two kept elements: p (depth 1, 1 child, 2 classes), b (depth 2).
  EXPECT_EQ(one.layout.depth_sum, 3u);
  EXPECT_EQ(one.layout.depth_p90, 1u);  // floor((2 - 1) * 90 / 100) = 0: the smaller value
  EXPECT_EQ(one.layout.classes_max, 2u);
  // With one element the percentile index is 0 whatever the percentage, so p50 and p90 give the
  // same value.
  DomStats single = stats_of("<p class=\"a b c\"></p>");
  EXPECT_EQ(single.layout.sampled, 1u);
  EXPECT_EQ(single.layout.classes_p50, 3u);
  EXPECT_EQ(single.layout.classes_p90, 3u);
  EXPECT_EQ(single.layout.depth_p90, 1u);
}

TEST(ConstructionStatistics, LayoutHashTables) {
  // Returns the first filled bucket, or -1 when none is filled. The bodies passed in hold one kept
  // element, so that bucket identifies its shape.
  auto bucket_of = [](const std::string& body) {
    DomStats s = stats_of(body);
    for (std::size_t i = 0; i < 64; ++i)
      if (s.layout.topology[i]) return static_cast<int>(i);
    return -1;
  };
  // An input without a type is hashed like a text input, and the type is compared without regard
  // to case.
  EXPECT_EQ(bucket_of("<input>"), bucket_of("<input type=\"TEXT\">"));
  EXPECT_EQ(bucket_of("<div role=\"Button\"></div>"), bucket_of("<div role=\"button\"></div>"));
  // The role is looked up as one whole value: a list of two roles is not split, and an unknown
  // role hashes like no role.
  EXPECT_EQ(bucket_of("<div role=\"button primary\"></div>"), bucket_of("<div></div>"));
  EXPECT_EQ(bucket_of("<div role=\"nonsense\"></div>"), bucket_of("<div></div>"));
  // One bucket worked by hand: a div under body under html (html is not in the tag table).
  const uint64_t p = 0x100000001b3ull;
  // The standard 64-bit FNV-1a start value; with the prime above, each round is an xor followed by
  // a multiplication.
  uint64_t h = 0xcbf29ce484222325ull;
  // Goes from the element up to the root: 9 for div, 1 for body, 0 for html. Each level mixes in
  // three values, the last two being zero here, so the order of levels and values is part of the
  // hash.
  for (uint64_t tag : {9ull, 1ull, 0ull}) {
    h = (h ^ tag) * p;
    h = (h ^ 0) * p;
    h = (h ^ 0) * p;
  }
  // Folds the upper half into the lower and keeps six bits, which gives a bucket from 0 to 63.
  EXPECT_EQ(bucket_of("<div></div>"), static_cast<int>(((h >> 32) ^ h) & 63));
  DomStats empty = construction_statistics(html::Document::empty());
  // The table keeps its 64 entries even when there is nothing to count.
  EXPECT_EQ(empty.layout.topology.size(), 64u);
  EXPECT_EQ(empty.layout.sampled, 0u);
}

// Keeps the edges in the order they were built, so a change of order fails the tests. In the
// expected lists the end points match positions in the node list.
std::vector<std::tuple<uint64_t, uint64_t, std::string>> edges(const PageGraph& g) {
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> out;
  for (const GraphEdge& e : g.edges) out.emplace_back(e.from, e.to, std::string(e.relation));
  return out;
}

std::vector<std::string> nodes(const PageGraph& g) {
  std::vector<std::string> out;
  for (const GraphNode& n : g.nodes) out.push_back(std::string(n.kind) + " " + n.label);
  return out;
}

// The document is a local that lives through the call, and the graph is returned by value.
PageGraph graph(const Page& page, const EvidenceList& list = {}) {
  html::Document d = parse(page.html);
  return build_evidence_graph(page.input(), d, list);
}

TEST(EvidenceGraph, OriginsResourcesAndForms) {
  PageGraph bare = graph(Page{doc("", ""), "https://shop.example.org/a"});
  EXPECT_EQ(nodes(bare), (std::vector<std::string>{"page Current page", "origin https://shop.example.org"}));
  EXPECT_EQ(edges(bare), (std::vector<std::tuple<uint64_t, uint64_t, std::string>>{{0, 1, "served_by"}}));

  Page page{doc("<script src=\"https://cdn.example.net/a.js\"></script><link rel=icon href=\"/f.ico\">",
                "<img src=\"\"><form></form><form action=\"mailto:a@b.c\"></form>"
                "<form action=\"https://pay.example.net:8443/x\"></form>"),
            "https://shop.example.org/a", {"https://cdn.example.net/b.js", "js:__NEXT_DATA__", "css:--x"}};
  // The entry in the page's resource list gives loads_from, while addresses in the markup give
  // references, so the same origin can have both edges. The js: and css: entries and the empty
  // image source add no node.
  PageGraph g = graph(page);
  // The page's own host appears twice, once as the origin that serves the page and once as a
  // resource origin. The port stays in the label of the last origin.
  EXPECT_EQ(nodes(g), (std::vector<std::string>{"page Current page", "origin https://shop.example.org",
                                                "resource_origin https://cdn.example.net",
                                                "resource_origin https://shop.example.org", "form Form 1",
                                                "form Form 2", "form Form 3", "origin https://pay.example.net:8443"}));
  // A form without an action submits to the page's origin, 4 to 1. The mailto form is kept as a
  // node but has no submits_to edge.
  EXPECT_EQ(edges(g), (std::vector<std::tuple<uint64_t, uint64_t, std::string>>{{0, 1, "served_by"},
                                                                                 {0, 2, "loads_from"},
                                                                                 {0, 2, "references"},
                                                                                 {0, 3, "references"},
                                                                                 {0, 4, "contains"},
                                                                                 {4, 1, "submits_to"},
                                                                                 {0, 5, "contains"},
                                                                                 {0, 6, "contains"},
                                                                                 {6, 7, "submits_to"}}));
  EXPECT_EQ(g.resource_hosts, 2u);
  EXPECT_EQ(g.cross_origin_resource_hosts, 1u);
  EXPECT_EQ(g.forms, 3u);
  EXPECT_EQ(g.cross_origin_forms, 1u);
  // The page was given a resource list but no headers, and the graph records that difference.
  EXPECT_TRUE(g.resources_observed);
  EXPECT_FALSE(g.headers_observed);
  EXPECT_FALSE(g.truncated);
}

TEST(EvidenceGraph, BaseElementAndOtherSchemes) {
  Page based{doc("<base href=\"https://static.example.com/\"><base href=\"https://ignored.example/\">",
                 "<img src=\"a.png\"><form></form><form action=\"go\"></form>"),
             "https://shop.example.org/"};
  // The first base element wins, and both the relative image and the action "go" resolve against
  // it.
  PageGraph g = graph(based);
  EXPECT_EQ(nodes(g), (std::vector<std::string>{"page Current page", "origin https://shop.example.org",
                                                "resource_origin https://static.example.com", "form Form 1",
                                                "form Form 2", "origin https://static.example.com"}));
  // Only the second form crosses origins: the one without an action submits to the page itself,
  // not to the base.
  EXPECT_EQ(g.cross_origin_forms, 1u);
  Page ftp_base{doc("<base href=\"ftp://files.example/\">", "<img src=\"a.png\">"), "https://shop.example.org/"};
  // A base that is not http or https leaves the page as the base: the image resolves to the page's origin.
  EXPECT_EQ(nodes(graph(ftp_base)), (std::vector<std::string>{"page Current page", "origin https://shop.example.org",
                                                              "resource_origin https://shop.example.org"}));
  Page file{doc("", "<img src=\"https://cdn.example.net/a.png\">"), "file:///home/page.html"};
  PageGraph fg = graph(file);
  // The two nodes are the page and the image's origin. With no origin for the page, the image host
  // still counts as cross-origin.
  EXPECT_EQ(fg.nodes.size(), 2u);  // no origin node
  EXPECT_EQ(fg.cross_origin_resource_hosts, 1u);
}

TEST(EvidenceGraph, CapsAndBuilderEvidence) {
  Page many{doc("", ""), "https://shop.example.org/"};
  for (int i = 0; i < 600; ++i) many.resources.push_back("https://h" + std::to_string(i) + ".example.net/x");
  PageGraph g = graph(many);
  EXPECT_TRUE(g.truncated);
  // The caps are separate: hosts are counted up to 512, while the graph stops at 256 nodes. Those
  // are the page, its origin and 254 resource origins, and the edges are 1 + 254 = 255.
  EXPECT_EQ(g.resource_hosts, 512u);
  EXPECT_EQ(g.nodes.size(), 256u);
  EXPECT_EQ(g.edges.size(), 255u);

  EvidenceList list;
  for (int i = 0; i < 700; ++i) list.push_back(EvidenceItem{"", "", "filler", EvidenceCategory::stock_design, "", {}, 1});
  list[3].builder = "Lovable";
  list[3].id = "og_lovable";
  list[5].builder = "Lovable";
  list[5].id = "builder_meta";
  // This entry lies beyond the part of the list that is used, so no Bolt node appears and the
  // truncated flag stays unset.
  list[600].builder = "Bolt";
  PageGraph b = graph(Page{doc("", ""), "https://shop.example.org/"}, list);
  EXPECT_EQ(b.builder_evidence, 2u);
  EXPECT_FALSE(b.truncated);
  // Two findings for the same builder share one builder node. Entries that name no builder add
  // nothing.
  EXPECT_EQ(nodes(b), (std::vector<std::string>{"page Current page", "origin https://shop.example.org",
                                                "builder Lovable", "builder_evidence og_lovable",
                                                "builder_evidence builder_meta"}));
  EXPECT_EQ(edges(b), (std::vector<std::tuple<uint64_t, uint64_t, std::string>>{
                          {0, 1, "served_by"}, {0, 3, "has_evidence"}, {3, 2, "indicates_builder"},
                          {0, 4, "has_evidence"}, {4, 2, "indicates_builder"}}));
}

SourceTrail trail(const std::string& body, const std::string& url = "https://news.example.org/story#top",
                  const std::string& head = "") {
  return build_source_trail(url, parse(doc(head, body)));
}

TEST(SourceTrail, ContextsAndSites) {
  // The links to c.example.net sit in a footer, under aria-hidden="true" and under hidden, and
  // none is counted. The value "TRUE" is not taken as hidden, so d counts. The link outside main
  // is ignored as well.
  SourceTrail t = trail("<main><p><a href=\"https://a.example.com/x\">a</a></p>"
                        "<blockquote><a href=\"https://b.example.com/\">b</a></blockquote>"
                        "<footer><a href=\"https://c.example.net/\">c</a></footer>"
                        "<div aria-hidden=\"true\"><a href=\"https://c.example.net/\">c</a></div>"
                        "<div hidden><a href=\"https://c.example.net/\">c</a></div>"
                        "<div aria-hidden=\"TRUE\"><a href=\"https://d.example.com/\">d</a></div>"
                        "<a href=\"#x\">x</a><a href=\"/story#other\">self</a><a href=\"/other\">o</a>"
                        "<a href=\"https://www.example.org/\">sub</a><a href=\"mailto:x@y.z\">m</a>"
                        "<cite><a href=\"https://g.example.info/\">g</a></cite></main>"
                        "<a href=\"https://e.example.net/\">outside</a>"
                        "<q cite=\"https://f.example.info/\">q</q>",
                        "https://news.example.org/story#top");
  // An a inside a blockquote is article context: only the cite-carrying blockquote or q element itself, or
  // a cite, citation or bibliography marker on the way up, makes a citation.
  EXPECT_EQ(t.article_links, 3u);   // a, b, d
  EXPECT_EQ(t.citation_links, 2u);  // g under cite, f in a q outside the article
  // These are /other and the www host. Links back to the page itself, #x and /story#other, are not
  // counted.
  EXPECT_EQ(t.same_site_links, 2u);
  ASSERT_EQ(t.sites.size(), 2u);
  EXPECT_EQ(t.sites[0].site, "example.com");
  // The hosts a, b and d fall together under one site.
  EXPECT_EQ(t.sites[0].article_links, 3u);
  EXPECT_EQ(t.sites[1].site, "example.info");
  EXPECT_EQ(t.sites[1].citation_links, 2u);
  EXPECT_FALSE(t.truncated);
}

TEST(SourceTrail, SitesAreRegistrableDomains) {
  SourceTrail t = trail("<article><a href=\"https://x.github.io/\">a</a><a href=\"https://b.co.uk/\">b</a>"
                        "<cite><a href=\"https://a.org/\">c</a></cite></article>");
  ASSERT_EQ(t.sites.size(), 3u);
  // Listed first although its link comes last, so the sites are not in document order.
  EXPECT_EQ(t.sites[0].site, "a.org");
  EXPECT_EQ(t.sites[0].citation_links, 1u);
  // co.uk and github.io are public suffixes, so the site keeps one more label than the suffix.
  EXPECT_EQ(t.sites[1].site, "b.co.uk");
  EXPECT_EQ(t.sites[2].site, "x.github.io");
  // A page address that is not http or https yields no links, even absolute ones.
  EXPECT_EQ(trail("<main><a href=\"https://a.com/\">a</a></main>", "ftp://news.example.org/").article_links, 0u);
  // A base on another site makes relative links lead there.
  SourceTrail based = trail("<main><a href=\"p\">a</a></main>", "https://news.example.org/",
                            "<base href=\"https://mirror.example.net/\">");
  ASSERT_EQ(based.sites.size(), 1u);
  EXPECT_EQ(based.sites[0].site, "example.net");
}

TEST(SourceTrail, Caps) {
  std::string many_sites = "<main>";
  for (int i = 0; i < 70; ++i) many_sites += "<a href=\"https://s" + std::to_string(i) + ".example\">x</a>";
  SourceTrail t = trail(many_sites + "</main>");
  // Links to sites past the 64th are dropped from the link count too, so both numbers stop at 64.
  EXPECT_EQ(t.sites.size(), 64u);
  EXPECT_EQ(t.article_links, 64u);
  EXPECT_TRUE(t.truncated);
  SourceTrail links = trail("<main>" + repeat("<a href=\"/x\">x</a>", 600) + "</main>");
  // Links within the same site add no entry to the site list but have their own limit of 512.
  EXPECT_EQ(links.same_site_links, 512u);
  EXPECT_TRUE(links.truncated);
  // The unclosed spans nest, which puts main more than 70 levels above the link. The search upward
  // stops before reaching it, so the link is not counted and the flag tells that the result is
  // partial.
  SourceTrail deep = trail("<main>" + repeat("<span>", 70) + "<a href=\"https://a.com/\">a</a></main>");
  EXPECT_EQ(deep.article_links, 0u);
  EXPECT_TRUE(deep.truncated);
}

}  // namespace
}  // namespace quorvel::analysis::testing
