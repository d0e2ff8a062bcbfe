/*
 * Holds the approval check to exact text: a connector action passes only when a given string
 * equals connector, colon and action, and a refusal names the flag to add.
 */
#include <gtest/gtest.h>

#include "connectors/approvals.h"

namespace qc = quorvel::connectors;

TEST(Approvals, MatchWholeTextsByteForByte) {
  // "web:login " keeps its trailing space, so it does not approve web login.
  std::vector<std::string> given = {"files:connect", "files:tool:read", "Files:login", "web:login "};
  struct Case {
    const char* connector;
    const char* action;
    bool approved;
  } cases[] = {
      {"files", "connect", true}, {"files", "tool:read", true}, {"files", "tool:Read", false},
      {"files", "login", false},  {"Files", "login", true},    {"web", "login", false},
  };
  for (const Case& c : cases) {
    auto r = qc::require_approval(given, c.connector, c.action);
    EXPECT_EQ(r.has_value(), c.approved) << c.connector << " " << c.action;
    if (!c.approved) {
      EXPECT_EQ(r.error().to_string(), std::string("Approval required: --approve ") + c.connector + ":" + c.action);
    }
  }
}
