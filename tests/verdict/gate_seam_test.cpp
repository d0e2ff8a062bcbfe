// Site-rule flags.
#include <gtest/gtest.h>

#include "verdict/gate_seam.h"

namespace quorvel::verdict {
namespace {

TEST(HostRuleFlags, RulesSetTheirFlagAndUnknownHostsGetTwos) {
  SiteRules rules;
  fill_site_rules(rules, {{"a.test", "always_show"}, {"a.test", "no_score"}, {"b.test", "no_score"}});
  EXPECT_EQ(host_rule_flags(rules.rules, "a.test"), (HostRuleFlags{0, 0, 2}));
  EXPECT_EQ(host_rule_flags(rules.rules, "b.test"), (HostRuleFlags{2, 0, 2}));
  EXPECT_EQ(host_rule_flags(rules.rules, "c.test"), (HostRuleFlags{2, 2, 2}));
  EXPECT_TRUE(rules.hosts.contains("b.test"));
}

}  // namespace
}  // namespace quorvel::verdict
