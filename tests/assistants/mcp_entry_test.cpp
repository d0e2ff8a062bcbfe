/*
 * Fixes the server entry and the way it is merged into existing configuration text, comparing
 * whole outputs byte for byte. The JSON merge takes a ready entry and a switch for Cursor, and
 * writes the file anew in one layout with sorted keys. The TOML merge takes the program path and
 * inserts its text, leaving the other bytes as they were. Both refuse text they cannot parse and a
 * quorvel entry that differs from their own. Results are fed back in by the JSON table and several
 * TOML tests to show that a second install changes nothing.
 */
#include "assistants/mcp_entry.h"

#include <gtest/gtest.h>

#include "assistants/toml_merge.h"

namespace quorvel::assistants {
namespace {
using base::json;

constexpr const char* kEntryExe = "/opt/quorvel/quorvel";

// kEntryExe is plain ASCII, so the result holds a value and can be dereferenced at once.
json entry(bool separate = false) { return *mcp_server_entry(kEntryExe, separate); }

// The full text for a configuration that had nothing in it: two spaces per level, keys in sorted
// order (args, command, type) and a newline at the end.
const char* kWritten = R"({
  "mcpServers": {
    "quorvel": {
      "args": [
        "mcp"
      ],
      "command": "/opt/quorvel/quorvel",
      "type": "stdio"
    }
  }
}
)";

TEST(McpServerEntry, IsTheStandardEntryAndRefusesAPathThatIsNotUnicode) {
  EXPECT_EQ(entry(), json::parse(R"({"type":"stdio","command":"/opt/quorvel/quorvel","args":["mcp"]})"));
  EXPECT_EQ(entry(true)["args"], json::parse(R"(["mcp","--separate-profile"])"));
  // The byte 0xff cannot occur in UTF-8, and JSON and TOML text must be Unicode, so such a path
  // has no correct spelling in either file.
  auto bad = mcp_server_entry(std::string("/opt/\xff/quorvel"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "Executable path is not valid Unicode");
  // The TOML merge is handed the path and not a checked entry, so it has to make the same refusal
  // itself.
  EXPECT_FALSE(merge_mcp_toml_config("", std::string("/opt/\xff/quorvel")));
}

struct JsonCase {
  const char* name;
  std::string existing;
  // With this set, an existing entry may gain --separate-profile if its command is the same, its
  // args are exactly ["mcp"] and its type is stdio or absent. Its other members, such as env, stay
  // as they are, and a missing type is not added. The flag is not taken away again, and other
  // differences are refused. Without it, even an extra env member makes the entry a different one.
  bool cursor;
  // Chooses the entry offered to the merge: args is ["mcp"], or ["mcp","--separate-profile"] when
  // true.
  bool separate;
  std::string expected;  // the whole new text, or the error message
  bool ok;
};

TEST(MergeMcpJsonConfig, Table) {
  // The keys arrive as z, mcpServers, a and leave as a, mcpServers, z. The é must come back as
  // itself and not as an escape.
  const std::string other = R"({"z": 1, "mcpServers": {"other": {"command": "x"}}, "a": [true, null, "é\n"]})";
  // The file is written anew from parsed values, so whatever would not survive that is refused. A
  // repeated key would lose one of its values. 0.10000000000000000000001 would come back as 0.1,
  // 1e400 is beyond the range of a double, and -9223372036854775809 is one below the smallest
  // signed 64-bit integer. A change of spelling alone is accepted: 1e5 returns as 100000.0. The
  // 100,000 nested arrays must end in an error and not in an exhausted stack.
  const JsonCase cases[] = {
      {"missing file", "", false, false, kWritten, true},
      {"blank", "  \n\n\t ", false, false, kWritten, true},
      {"same entry, another layout, is rewritten",
       R"({"mcpServers":{"quorvel":{"command":"/opt/quorvel/quorvel","type":"stdio","args":["mcp"]}}})", false, false,
       kWritten, true},
      {"array", "[]", false, false, "Existing configuration must be a JSON object", false},
      {"string", "\"x\"", false, false, "Existing configuration must be a JSON object", false},
      {"servers array", R"({"mcpServers": []})", false, false, "mcpServers must be an object", false},
      {"servers null", R"({"mcpServers": null})", false, false, "mcpServers must be an object", false},
      {"comment", "// mine\n{}", false, false, std::string(kNotJson), false},
      {"trailing comma", R"({"a": 1,})", false, false, std::string(kNotJson), false},
      {"integer beyond 64 bits", R"({"big": 1180591620717411303424})", false, false, std::string(kNotJson), false},
      {"negative integer beyond 64 bits", R"({"big": -9223372036854775809})", false, false, std::string(kNotJson), false},
      {"number out of range", R"({"big": 1e400})", false, false, std::string(kNotJson), false},
      {"number not kept exactly", R"({"x": 0.10000000000000000000001})", false, false, std::string(kNotJson), false},
      {"repeated key", R"({"a": 1, "a": 2})", false, false, std::string(kNotJson), false},
      {"repeated key deeper", R"({"mcpServers": {"o": {"k": 1, "k": 1}}})", false, false, std::string(kNotJson), false},
      {"nested 100,000 deep", R"({"a": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}", false, false,
       std::string(kNotJson), false},
      {"largest unsigned and plain doubles survive",
       R"({"u": 18446744073709551615, "n": -9223372036854775808, "f": 1.5, "e": 1e5})", false, false,
       "{\n  \"e\": 100000.0,\n  \"f\": 1.5,\n  \"mcpServers\": {\n    \"quorvel\": {\n      \"args\": [\n        "
       "\"mcp\"\n      ],\n      \"command\": \"/opt/quorvel/quorvel\",\n      \"type\": \"stdio\"\n    }\n  },\n  "
       "\"n\": -9223372036854775808,\n  \"u\": 18446744073709551615\n}\n",
       true},
      {"other members kept in key order", other, false, false,
       "{\n  \"a\": [\n    true,\n    null,\n    \"é\\n\"\n  ],\n  \"mcpServers\": {\n    \"other\": {\n      "
       "\"command\": \"x\"\n    },\n    \"quorvel\": {\n      \"args\": [\n        \"mcp\"\n      ],\n      "
       "\"command\": \"/opt/quorvel/quorvel\",\n      \"type\": \"stdio\"\n    }\n  },\n  \"z\": 1\n}\n",
       true},
      {"different entry", R"({"mcpServers": {"quorvel": {"command": "/elsewhere", "args": ["mcp"]}}})", false, false,
       std::string(kDifferentEntry), false},
      {"entry plus env, not cursor",
       R"({"mcpServers": {"quorvel": {"type": "stdio", "command": "/opt/quorvel/quorvel", "args": ["mcp"], "env": {"A": "1"}}}})",
       false, false, std::string(kDifferentEntry), false},
      {"cursor: entry without type gains the flag, no type added",
       R"({"mcpServers": {"quorvel": {"command": "/opt/quorvel/quorvel", "args": ["mcp"]}}})", true, true,
       "{\n  \"mcpServers\": {\n    \"quorvel\": {\n      \"args\": [\n        \"mcp\",\n        "
       "\"--separate-profile\"\n      ],\n      \"command\": \"/opt/quorvel/quorvel\"\n    }\n  }\n}\n",
       true},
      {"cursor: env kept",
       R"({"mcpServers": {"quorvel": {"type": "stdio", "command": "/opt/quorvel/quorvel", "args": ["mcp"], "env": {}}}})",
       true, true,
       "{\n  \"mcpServers\": {\n    \"quorvel\": {\n      \"args\": [\n        \"mcp\",\n        "
       "\"--separate-profile\"\n      ],\n      \"command\": \"/opt/quorvel/quorvel\",\n      \"env\": {},\n      "
       "\"type\": \"stdio\"\n    }\n  }\n}\n",
       true},
      {"cursor: never drops the flag",
       R"({"mcpServers": {"quorvel": {"command": "/opt/quorvel/quorvel", "args": ["mcp", "--separate-profile"]}}})",
       true, false, std::string(kDifferentEntry), false},
      {"cursor: other args", R"({"mcpServers": {"quorvel": {"command": "/opt/quorvel/quorvel", "args": ["mcp", "--headless"]}}})",
       true, true, std::string(kDifferentEntry), false},
      {"cursor: other command", R"({"mcpServers": {"quorvel": {"command": "/other", "args": ["mcp"]}}})", true, true,
       std::string(kDifferentEntry), false},
      {"cursor: other type", R"({"mcpServers": {"quorvel": {"type": "http", "command": "/opt/quorvel/quorvel", "args": ["mcp"]}}})",
       true, true, std::string(kDifferentEntry), false},
      {"cursor: no args", R"({"mcpServers": {"quorvel": {"command": "/opt/quorvel/quorvel"}}})", true, true,
       std::string(kDifferentEntry), false},
      {"cursor: empty entry", R"({"mcpServers": {"quorvel": {}}})", true, true, std::string(kDifferentEntry), false},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = merge_mcp_json_config(c.existing, entry(c.separate), c.cursor);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.expected);
      // The merge has to accept its own output. For Cursor that means an entry that already has
      // the flag, with or without a type, must match the offered one and pass through unchanged.
      auto again = merge_mcp_json_config(*r, entry(c.separate), c.cursor);
      ASSERT_TRUE(again);
      EXPECT_EQ(*again, *r) << "a second install changes nothing";
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.expected);
    }
  }
}

TEST(MergeMcpJsonConfig, RefusalsNameTheirReason) {
  auto r = merge_mcp_json_config(R"({"a": 1, "a": 2})", entry(), false);
  ASSERT_FALSE(r);
  ASSERT_EQ(r.error().causes.size(), 1u);
  // The quotes are part of the search, so the cause must name the key itself; a bare letter a
  // would be found in almost any sentence.
  EXPECT_NE(r.error().causes[0].find("\"a\""), std::string::npos);
  r = merge_mcp_json_config(R"({"n": 1180591620717411303424})", entry(), false);
  ASSERT_FALSE(r);
  // The cause repeats the number digit for digit, as the user wrote it, so that it can be found in
  // the file.
  EXPECT_NE(r.error().causes.at(0).find("1180591620717411303424"), std::string::npos);
}

// Holds what parsing and printing again would lose: comments, uneven spacing and the order of the
// tables. It ends inside another server's table, so the new entry needs a full header of its own.
const char* kConfigToml = R"(# Codex settings, mine
model = "o4"   # keep this comment

[profiles.fast]
model = "mini"

# servers below
[mcp_servers.docs]
command = "npx"
args = ["-y", "docs"]
)";

TEST(MergeMcpTomlConfig, AddsTheEntryAndKeepsEveryOtherByte) {
  auto r = merge_mcp_toml_config(kConfigToml, kEntryExe);
  ASSERT_TRUE(r) << r.error().to_string();
  // The old text already ends in a newline, so the one added in front of the header makes a blank
  // line.
  EXPECT_EQ(*r, std::string(kConfigToml) +
                    "\n[mcp_servers.quorvel]\ncommand = \"/opt/quorvel/quorvel\"\nargs = [\"mcp\"]\n");
  // Adding the table a second time would define it twice, which TOML forbids, so the merge has to
  // recognise the entry that is there.
  auto again = merge_mcp_toml_config(*r, kEntryExe);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);

  auto empty = merge_mcp_toml_config("", kEntryExe);
  ASSERT_TRUE(empty);
  // With nothing before it, the table starts at once, without a blank line.
  EXPECT_EQ(*empty, "[mcp_servers.quorvel]\ncommand = \"/opt/quorvel/quorvel\"\nargs = [\"mcp\"]\n");
  auto unterminated = merge_mcp_toml_config("a = 1", kEntryExe);
  ASSERT_TRUE(unterminated);
  // The last line had no newline, so two are added: one ends a = 1 and the other makes the blank
  // line.
  EXPECT_EQ(*unterminated, "a = 1\n\n[mcp_servers.quorvel]\ncommand = \"/opt/quorvel/quorvel\"\nargs = [\"mcp\"]\n");
}

TEST(MergeMcpTomlConfig, Table) {
  struct Case {
    const char* name;
    std::string existing;
    std::string expected;  // new text, or the error message
    bool ok;
  };
  // An extra env is accepted here and left untouched, though the JSON merge refuses it outside
  // Cursor. TOML does not let a later header extend an inline table, so there the entry goes
  // inside the braces, with a comma only if something precedes it. The space before the closing
  // brace stays, which gives " , quorvel" after docs, and the trailing comment is kept. A number
  // or an array of tables cannot hold a named server and is refused.
  const Case cases[] = {
      {"accepted entry with env untouched",
       "[mcp_servers.quorvel]\ncommand = \"/opt/quorvel/quorvel\"\nargs = [\"mcp\"]\nenv = { A = \"1\" }\n",
       "[mcp_servers.quorvel]\ncommand = \"/opt/quorvel/quorvel\"\nargs = [\"mcp\"]\nenv = { A = \"1\" }\n", true},
      {"separate profile refused",
       "[mcp_servers.quorvel]\ncommand = \"/opt/quorvel/quorvel\"\nargs = [\"mcp\", \"--separate-profile\"]\n",
       std::string(kDifferentEntry), false},
      {"other command refused", "[mcp_servers.quorvel]\ncommand = \"/x\"\nargs = [\"mcp\"]\n",
       std::string(kDifferentEntry), false},
      {"not a table", "mcp_servers = 3\n", std::string(kServersNotTable), false},
      {"array of tables", "[[mcp_servers]]\na = 1\n", std::string(kServersNotTable), false},
      {"not TOML", "a = = 1\n", std::string(kNotToml), false},
      {"inline table", "mcp_servers = { docs = { command = \"npx\" } } # mine\n",
       "mcp_servers = { docs = { command = \"npx\" } , quorvel = { command = \"/opt/quorvel/quorvel\", args = [\"mcp\"] } "
       "} # mine\n",
       true},
      {"empty inline table", "mcp_servers = {}\n",
       "mcp_servers = { quorvel = { command = \"/opt/quorvel/quorvel\", args = [\"mcp\"] } }\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = merge_mcp_toml_config(c.existing, kEntryExe);
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.expected);
    }
  }
}

TEST(MergeMcpTomlConfig, EscapesThePath) {
  auto r = merge_mcp_toml_config("", "/opt/a \"b\"\\c\td/quorvel");
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, "[mcp_servers.quorvel]\ncommand = \"/opt/a \\\"b\\\"\\\\c\\u0009d/quorvel\"\nargs = [\"mcp\"]\n");
  // The second merge has to compare the decoded path. Comparing the escaped text with the raw path
  // would make the merge's own entry look like a different one.
  auto again = merge_mcp_toml_config(*r, "/opt/a \"b\"\\c\td/quorvel");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);
}

}  // namespace
}  // namespace quorvel::assistants
