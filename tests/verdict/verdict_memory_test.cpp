// The run-long verdict memory: page records, the four-fifths host majority and the wholesale resets.
#include <gtest/gtest.h>

#include <string>

#include "verdict/verdict_memory.h"

namespace quorvel::verdict {
namespace {

SiteVerdict page(VerdictLevel level, uint8_t score, EvidenceKind evidence = EvidenceKind::indirect,
                 std::string kind = "visited") {
  SiteVerdict v;
  v.label = "label " + std::to_string(score);
  v.kind = std::move(kind);
  v.level = level;
  v.score = score;
  v.evidence = evidence;
  return v;
}

constexpr auto L = VerdictLevel::likely_ai;
constexpr auto U = VerdictLevel::unlikely_ai;

void visit(VerdictMemory& m, const std::string& host, int index, const SiteVerdict& v, bool sign_in = false) {
  remember_page_verdict(m, "https://" + host + "/p" + std::to_string(index), v, sign_in);
}

TEST(HostMajority, NeedsThreePagesAndFourFifthsOfThem) {
  VerdictMemory m;
  visit(m, "a.example", 1, page(L, 80));
  visit(m, "a.example", 2, page(L, 90));
  EXPECT_FALSE(m.host_verdicts.contains("a.example"));  // two likely pages are not enough
  visit(m, "a.example", 3, page(L, 75));
  ASSERT_TRUE(m.host_verdicts.contains("a.example"));
  EXPECT_EQ(m.host_verdicts.at("a.example").kind, "site");
  EXPECT_EQ(m.host_verdicts.at("a.example").score, 90);  // equally weak pages: the higher score

  visit(m, "a.example", 4, page(L, 71));
  visit(m, "a.example", 5, page(U, 10));  // 4 of 5 likely: exactly four fifths
  ASSERT_TRUE(m.host_verdicts.contains("a.example"));
  EXPECT_EQ(m.host_verdicts.at("a.example").level, L);

  visit(m, "a.example", 4, page(U, 20));  // the same page judged again: 3 likely, 2 not
  EXPECT_FALSE(m.host_verdicts.contains("a.example"));  // no side has four fifths: the old verdict goes
}

TEST(HostMajority, StrongEvidenceBeatsAHigherScoreAndHumanHostsTakeTheLowest) {
  SiteVerdictMap pages{{"1", page(L, 95)},
                       {"2", page(L, 72, EvidenceKind::fingerprint)},
                       {"3", page(L, 99)},
                       {"4", page(L, 70, EvidenceKind::indirect, "correction")}};
  auto v = majority_host_verdict(pages);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->score, 72);  // the strongest: fingerprint over a correction of lower score
  EXPECT_EQ(v->evidence, EvidenceKind::fingerprint);
  EXPECT_EQ(v->kind, "site");

  SiteVerdictMap human{{"1", page(U, 30)}, {"2", page(U, 12)}, {"3", page(VerdictLevel::possibly_ai, 45)},
                       {"4", page(U, 20)}, {"5", page(L, 90)}};
  auto h = majority_host_verdict(human);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->score, 12);
  EXPECT_EQ(h->level, U);
}

TEST(HostMajority, ABuilderHostKeepsItsHostVerdict) {
  VerdictMemory m;
  for (int i = 1; i <= 5; ++i) visit(m, "shop.lovable.app", i, page(U, 3));
  ASSERT_TRUE(m.host_verdicts.contains("shop.lovable.app"));
  EXPECT_EQ(m.host_verdicts.at("shop.lovable.app").kind, "builder_host");
}

TEST(PageRecords, FiftyPagesPerHostAndOneEntryPerAddressWithoutQuery) {
  VerdictMemory m;
  for (int i = 1; i <= 50; ++i) visit(m, "c.example", i, page(U, 10));
  visit(m, "c.example", 51, page(L, 90));
  auto& pages = m.host_pages.at("c.example");
  EXPECT_EQ(pages.size(), 50u);
  EXPECT_FALSE(pages.contains("https://c.example/p51"));
  // A visit to one of the first fifty still updates it; query and fragment share the page's entry.
  remember_page_verdict(m, "https://c.example/p7?ref=1#top", page(L, 88), false);
  EXPECT_EQ(pages.size(), 50u);
  EXPECT_EQ(pages.at("https://c.example/p7").score, 88);
  EXPECT_TRUE(m.url_verdicts.contains("https://c.example/p7?ref=1"));  // the cleaned address keeps its query
}

TEST(PageRecords, SignInPagesStayOutOfTheAddressMapAndHostlessAddressesRecordNothing) {
  VerdictMemory m;
  visit(m, "d.example", 1, page(L, 80), /*sign_in=*/true);
  EXPECT_TRUE(m.url_verdicts.empty());
  EXPECT_TRUE(m.host_pages.at("d.example").contains("https://d.example/p1"));
  remember_page_verdict(m, "about:blank", page(L, 80), false);
  EXPECT_EQ(m.host_pages.size(), 1u);
}

TEST(PageRecords, ANewHostAtTwoThousandEmptiesTheMapsFirst) {
  VerdictMemory m;
  for (int i = 0; i < 2000; ++i) visit(m, "h" + std::to_string(i) + ".example", 1, page(U, 1));
  ASSERT_EQ(m.host_pages.size(), 2000u);
  ASSERT_EQ(m.url_verdicts.size(), 2000u);
  visit(m, "h5.example", 1, page(L, 90));  // known keys never empty the maps
  EXPECT_EQ(m.host_pages.size(), 2000u);
  EXPECT_EQ(m.url_verdicts.size(), 2000u);
  visit(m, "new.example", 1, page(U, 1));
  EXPECT_EQ(m.host_pages.size(), 1u);
  EXPECT_TRUE(m.host_pages.contains("new.example"));
  EXPECT_EQ(m.url_verdicts.size(), 1u);
}

TEST(PageRecords, TheRecordIsTheContentVerdictOrTheGateVerdict) {
  analysis::FusedVerdict gate;
  gate.label = "Possibly AI-built";
  gate.level = 1;
  gate.score = 55;
  gate.basis = EvidenceKind::fingerprint;
  gate.builder = "Lovable";
  SiteVerdict visited = page_memory_record(gate, std::nullopt, false);
  EXPECT_EQ(visited.kind, "visited");
  EXPECT_EQ(visited.label, "Possibly AI-built");
  EXPECT_EQ(visited.level, VerdictLevel::possibly_ai);
  EXPECT_EQ(visited.score, 55);
  EXPECT_FALSE(visited.has_content);
  SiteVerdict content = page_memory_record(gate, 100, true);
  EXPECT_EQ(content.kind, "content");
  EXPECT_EQ(content.label, "Likely AI-written content");
  EXPECT_EQ(content.level, VerdictLevel::likely_ai);
  EXPECT_EQ(content.score, 100);
  EXPECT_TRUE(content.has_content);
  EXPECT_TRUE(content.declared_content);
  EXPECT_EQ(content.platform, "Lovable");
}

TEST(PageRecords, APrivateTabIsNotRememberedAndADeclaringPageIsContent) {
  analysis::ProvenanceReport report;
  report.url = "https://e.example/post?id=2";
  report.ai_content.level = 2;
  analysis::FusedVerdict gate;
  VerdictMemory m;
  remember_tab_verdict(m, report, gate, 100, false, /*is_private=*/true);
  EXPECT_TRUE(m.host_pages.empty() && m.url_verdicts.empty());
  remember_tab_verdict(m, report, gate, 100, false, false);
  const SiteVerdict& v = m.host_pages.at("e.example").at("https://e.example/post");
  EXPECT_TRUE(v.declared_content);
  EXPECT_EQ(v.kind, "content");
  report.ai_content.level = 1;
  remember_tab_verdict(m, report, gate, std::nullopt, false, false);
  EXPECT_FALSE(m.url_verdicts.at("https://e.example/post?id=2").declared_content);
}

}  // namespace
}  // namespace quorvel::verdict
