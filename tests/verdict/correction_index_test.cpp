#include "verdict/correction_index.h"

#include <gtest/gtest.h>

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
