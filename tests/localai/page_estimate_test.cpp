#include "localai/page_estimate.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

namespace quorvel::localai {
namespace {

using base::json;

TEST(CompactPageDigest, KeepsOnlyTheBoundedKeys) {
  json digest = {{"page",
                  {{"url", "https://a.example/"},
                   {"title", std::string(250, 't')},
                   {"language", "en"},
                   {"construction_graph", std::string(5000, 'g')},
                   {"generator", std::string(100, 'G')},
                   {"text_excerpt", std::string(1000, 'x')},
                   {"headings", {"h1", "h2", "h3", "h4", "h5"}},
                   {"script_hosts", {std::string(130, 's')}}}},
                 {"local_signals", json::array()},
                 {"other", 1}};
  for (int i = 0; i < 12; ++i) digest["local_signals"].push_back("signal " + std::to_string(i) + std::string(170, '.'));
  auto out = json::parse(compact_page_digest("Page digest:\n" + digest.dump()));
  EXPECT_EQ(out.size(), 2u);
  const auto& page = out["page"];
  EXPECT_FALSE(page.contains("language"));
  EXPECT_FALSE(page.contains("construction_graph"));
  EXPECT_EQ(page["title"], std::string(200, 't'));
  EXPECT_EQ(page["generator"], std::string(80, 'G'));
  EXPECT_EQ(page["text_excerpt"], std::string(900, 'x'));
  EXPECT_EQ(page["headings"].size(), 4u);
  EXPECT_EQ(page["script_hosts"][0], std::string(120, 's'));
  ASSERT_EQ(out["local_signals"].size(), 8u);
  EXPECT_EQ(text::char_count(out["local_signals"][0].get<std::string>()), 160u);
}

TEST(CompactPageDigest, TextThatIsNotJsonIsCutTo1800Characters) {
  std::string digest = "Page digest:\n" + std::string(3000, 0x41);
  EXPECT_EQ(compact_page_digest(digest), digest.substr(0, 1800));
  // Characters, not bytes: a two-byte letter counts once.
  std::string wide;
  for (int i = 0; i < 1000; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(compact_page_digest("{" + wide + wide), "{" + wide + wide.substr(0, 2 * 799));
}

TEST(ShrinkPageDigest, HalvesEveryTextButTheGeneratorUntilNothingChanges) {
  std::string text = json{{"page", {{"title", "abcdefgh"}, {"generator", "WordPress 6"}}},
                          {"local_signals", {"abcd"}}}.dump();
  auto once = shrink_page_digest(text);
  ASSERT_TRUE(once);
  auto j = json::parse(*once);
  EXPECT_EQ(j["page"]["title"], "abcd");
  EXPECT_EQ(j["page"]["generator"], "WordPress 6");
  EXPECT_EQ(j["local_signals"][0], "ab");
  std::string current = *once;
  int rounds = 0;
  while (true) {
    auto next = shrink_page_digest(current);
    if (!next) {
      EXPECT_EQ(next.error(), "This page digest is too long for the compact model");
      break;
    }
    current = *next;
    ASSERT_LT(++rounds, 10);
  }
  EXPECT_EQ(json::parse(current)["page"]["generator"], "WordPress 6");
  EXPECT_EQ(shrink_page_digest("not json!").value(), "not ");
}

TEST(ParseProvenanceEstimate, Table) {
  std::string sent = json{{"local_signals", {"s0", "s1", "s2", "s3", 4, "s5", "s6", "s7"}}}.dump();
  struct Case {
    std::string output;
    std::string verdict;      // empty: an error is expected
    std::string error_or_builder;
    json evidence;
  };
  std::vector<Case> cases = {
      {R"({"p":0.7,"c":0.1,"b":"Lovable","e":[3]})", "likely_ai", "Lovable", {"s3"}},
      {R"({"p":0.69,"c":0.1,"b":"none","e":[]})", "possibly_ai", "none", json::array()},
      {R"({"p":0.4,"c":0.1,"b":"none","e":[]})", "possibly_ai", "none", json::array()},
      {R"({"p":0.39,"c":0.1,"b":"none","e":[]})", "unlikely_ai", "none", json::array()},
      {R"({"p":0.5,"c":0.5,"b":"none","e":[7]})", "possibly_ai", "none", {"s7"}},
      {R"({"p":0.5,"c":0.5,"b":"none","e":[3,3]})", "possibly_ai", "none", {"s3", "s3"}},
      {R"({"p":0.5,"c":0.5,"b":"none","e":[1.5,2]})", "possibly_ai", "none", {"s2"}},
      {R"({"p":0.5,"c":0.5,"b":"none","e":[-1,4,9,1]})", "possibly_ai", "none", json::array()},
      {R"({"p":0.5,"c":0.5,"e":[]})", "possibly_ai", "none", json::array()},
      {R"({"c":0.5})", "", "Missing local probability", {}},
      {R"({"p":0.5})", "", "Missing prose probability", {}},
      {R"({"p":1.5,"c":0.5})", "", "Invalid local probability", {}},
      {R"({"p":0.5,"c":-0.1})", "", "Invalid local probability", {}},
  };
  for (const auto& c : cases) {
    auto r = parse_provenance_estimate(c.output, sent);
    if (c.verdict.empty()) {
      ASSERT_FALSE(r) << c.output;
      EXPECT_EQ(r.error(), c.error_or_builder);
      continue;
    }
    ASSERT_TRUE(r) << c.output << ": " << r.error();
    EXPECT_EQ((*r)["verdict"], c.verdict) << c.output;
    EXPECT_EQ((*r)["builder"], c.error_or_builder) << c.output;
    EXPECT_EQ((*r)["evidence"], c.evidence) << c.output;
    EXPECT_EQ((*r)["ai_content"]["evidence"], json::array());
    EXPECT_FALSE(r->contains("model"));
  }
  auto likely = parse_provenance_estimate(R"({"p":0.7,"c":0.1,"b":"Lovable","e":[3]})", sent);
  EXPECT_EQ((*likely)["summary"],
            "Local Qwen estimates AI-assisted construction from this limited digest. This uncalibrated estimate does "
            "not establish authorship.");
  EXPECT_FALSE(parse_provenance_estimate("{", sent));
}

TEST(TagEmbeddedVerdict, SetsTheBuiltInTag) {
  EXPECT_EQ(json::parse(tag_embedded_verdict(R"({"model":"x","p":1})"))["model"], "quorvel-qwen:0.8b");
  EXPECT_EQ(tag_embedded_verdict("not json"), "not json");
}

}  // namespace
}  // namespace quorvel::localai
