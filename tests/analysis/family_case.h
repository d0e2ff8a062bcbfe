// A table row for the evidence-family tests: the smallest page that fires an id, or one that must not.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "page_helpers.h"

namespace quorvel::analysis::testing {

struct FamilyCase {
  std::string name;
  Page page;
  std::string id;
  bool fires;
  std::optional<int> weight = std::nullopt;
  std::optional<std::string> detail = std::nullopt;
  std::optional<std::string> builder = std::nullopt;  // "" means: names no builder
  std::optional<std::string> label = std::nullopt;
};

// Names the case in test output instead of dumping its bytes.
inline void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.name; }

inline void check_case(const FamilyCase& c) {
  SCOPED_TRACE(c.name);
  ProvenanceReport report = analyze(c.page);
  const EvidenceItem* item = find_item(report, c.id);
  if (!c.fires) {
    EXPECT_EQ(item, nullptr) << c.id << " fired: " << (item ? item->detail : "");
    return;
  }
  ASSERT_NE(item, nullptr) << c.id << " did not fire";
  if (c.weight) {
    EXPECT_EQ(item->weight, *c.weight);
  }
  if (c.detail) {
    EXPECT_EQ(item->detail, *c.detail);
  }
  if (c.label) {
    EXPECT_EQ(item->label, *c.label);
  }
  if (c.builder) {
    if (c.builder->empty()) {
      EXPECT_FALSE(item->builder.has_value());
    } else {
      ASSERT_TRUE(item->builder.has_value());
      EXPECT_EQ(*item->builder, *c.builder);
    }
  }
}

inline std::string case_name(const ::testing::TestParamInfo<FamilyCase>& info) {
  std::string out;
  for (char ch : info.param.name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return out;
}

}  // namespace quorvel::analysis::testing
