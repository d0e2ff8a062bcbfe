// Site-rule flags and the per-run script namespace.
#include <gtest/gtest.h>

#include "verdict/gate_seam.h"
#include "verdict/script_namespace.h"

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

TEST(ScriptNamespace, EveryPrefixIsReplacedAndNoneLeft) {
  std::string out = with_script_namespace("window.__quorvelScan && window.__quorvelScan(true); __quorvel", "_x01");
  EXPECT_EQ(out, "window._x01Scan && window._x01Scan(true); _x01");
  std::string run = with_script_namespace("__quorvelSerp");
  EXPECT_EQ(run.find("__quorvel"), std::string::npos);
  EXPECT_TRUE(run.starts_with("_x"));
}

}  // namespace
}  // namespace quorvel::verdict
