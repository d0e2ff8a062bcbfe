#include "verdict/correction_index.h"

#include <gtest/gtest.h>

#include "verdict/tab_verdict.h"

namespace qs = quorvel::store;
namespace qv = quorvel::verdict;

TEST(CorrectionIndex, FoldsHostsAndLearnsOnlyFromIndirectAiBuilt) {
  const std::vector<qs::VerdictCorrection> rows{
      {"Shop.EXAMPLE..", "ai_built", true, 1, 70, "indirect"},
      {"shop.example", "ai_built", false, 2, std::nullopt, std::nullopt},
      {"\u00c9COLE.example", "ai_built", true, 3, 80, "indirect"},
      {"x.example", "slop", true, 4, 10, "indirect"},
      {"f.example", "ai_built", true, 5, 90, "fingerprint"},
  };
  auto index = qv::build_correction_index(rows);
  ASSERT_EQ(index.hosts.size(), 4u);
  EXPECT_EQ(index.hosts["shop.example"].ai_built, false);
  EXPECT_EQ(index.hosts["\u00e9cole.example"].ai_built, true);
  EXPECT_EQ(index.hosts["x.example"].slop, true);
  EXPECT_EQ(index.hosts["f.example"].ai_built, true);
  // The later plain correction of shop.example took it out of what learning counts.
  ASSERT_EQ(index.learning.size(), 1u);
  EXPECT_EQ(index.learning["\u00e9cole.example"].score, 80);
  EXPECT_FALSE(qv::apply_host_correction(index, "x.example", "other", true));
  EXPECT_TRUE(qv::apply_host_correction(index, "x.example", "slop", std::nullopt));
  EXPECT_FALSE(index.hosts.contains("x.example"));
}

// An "ai_built" correction keeps the page's fused score with "fingerprint" when the report names the
// builder and "indirect" otherwise; a page whose publisher declares it AI-built, or no report, keeps none.
TEST(CorrectionIndex, AnAiBuiltCorrectionKeepsThePagesScoreAndEvidence) {
  auto page_with = [](std::optional<std::string_view> platform, bool declared) {
    auto report = std::make_shared<quorvel::analysis::ProvenanceReport>();
    report->score = 64;
    report->verdict_label = "Possibly AI-built";
    report->platform = platform;
    if (declared) {
      quorvel::analysis::EvidenceItem item;
      item.id = "agent_provenance";
      item.label = "Publisher declares an AI-built website";
      item.weight = 40;
      report->signals.push_back(item);
    }
    qv::PageVerdict page;
    page.report = std::move(report);
    return page;
  };
  const qv::PageVerdict indirect = page_with(std::nullopt, false);
  const qv::PageVerdict named = page_with("Lovable", false);
  const qv::PageVerdict declared = page_with("Lovable", true);
  auto kept = qv::ai_built_correction_context(&indirect);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->evidence, "indirect");
  EXPECT_EQ(kept->score, 64) << "the fused score of a page no engine has answered for";
  auto fingerprint = qv::ai_built_correction_context(&named);
  ASSERT_TRUE(fingerprint);
  EXPECT_EQ(fingerprint->evidence, "fingerprint");
  EXPECT_FALSE(qv::ai_built_correction_context(&declared));
  const qv::PageVerdict unanalysed;
  EXPECT_FALSE(qv::ai_built_correction_context(&unanalysed));
  EXPECT_FALSE(qv::ai_built_correction_context(nullptr));

  // Learning counts the indirect one only.
  qv::CorrectionIndex index;
  qv::apply_indirect_ai_built(index, "a.example", "ai_built", true, kept, 10);
  qv::apply_indirect_ai_built(index, "b.example", "ai_built", true, fingerprint, 11);
  ASSERT_EQ(index.learning.size(), 1u);
  EXPECT_EQ(index.learning["a.example"].score, kept->score);
}
