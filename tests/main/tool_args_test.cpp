/*
 * Checks the parser that sorts arguments into an option map, given the names that take a value and
 * an optional flag name.
 */
#include "main/tool_args.h"

#include <gtest/gtest.h>

#include "main/usage.h"

namespace qm = quorvel::main;

TEST(ToolArgs, ValuesFlagsAndRefusals) {
  using Args = std::vector<std::string>;
  auto parse = [](Args args) { return qm::parse_tool_args(args, {"--gold", "--split"}, "--json"); };

  auto ok = parse({"--gold", "g.jsonl", "--json", "--split", "--json", "--gold", "h.jsonl"});
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  // A value option takes the next argument whatever it is; the last value wins.
  EXPECT_EQ(*ok, (qm::ToolOptions{{"--gold", "h.jsonl"}, {"--json", ""}, {"--split", "--json"}}));
  // No arguments is a success with an empty map; required options are not this parser's concern.
  EXPECT_TRUE(parse({})->empty());

  // The flag is accepted first, then --gold finds nothing after it.
  EXPECT_EQ(parse({"--json", "--gold"}).error().to_string(), "--gold needs a value");
  const std::string usage(qm::kUsageText);
  EXPECT_EQ(parse({"--out", "x"}).error().to_string(), "unexpected argument --out\n\n" + usage);
  EXPECT_EQ(parse({"word"}).error().to_string(), "unexpected argument word\n\n" + usage);
  // With no flag name passed, --json is unexpected.
  EXPECT_EQ(qm::parse_tool_args(Args{"--json"}, {"--out"}).error().to_string(),
            "unexpected argument --json\n\n" + usage);
}
