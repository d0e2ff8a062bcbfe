/*
 * Exports the plugin folder into temporary directories and checks what reaches the disk. The tests
 * read a folder back as a map from relative path to bytes, so a whole export can be compared at
 * once with a list of names or with an earlier snapshot. The first test pins the contents, the
 * second repeats the export and then changes the executable path, and the third reaches the same
 * export through install_integration with stubbed services. Several expectations are exact texts
 * or byte counts, so a wording change in the exported files has to be matched here.
 */
#include "assistants/plugin_files.h"

#include <gtest/gtest.h>

#include "assistants/file_helpers.h"
#include "assistants/install.h"
#include "assistants/skill_texts.h"
#include "base/json.h"
#include "test_support/temp_dir.h"

namespace quorvel::assistants {
namespace {
namespace fs = std::filesystem;
using base::json;
using namespace test;
using quorvel::test::TempDir;

// Every file under `root`, by its path relative to it.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Folders themselves get no entry, so two trees count as equal when their files match by
    // relative path and bytes.
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = slurp(e.path());
  }
  return files;
}

// Reads the fixed start of a PNG: 8 signature bytes, then the IHDR chunk's 4-byte length and
// 4-byte type, which puts the width at 16, the height at 20, the bit depth at 24 and the colour
// type at 25.
std::string png_size(const std::string& png) {
  auto be32 = [&](std::size_t at) {
    // The unsigned casts keep a byte of 0x80 or more from being sign-extended over the others.
    // Bytes 00 00 01 00 give 1 << 8, which is 256.
    return (unsigned char)png[at] << 24 | (unsigned char)png[at + 1] << 16 | (unsigned char)png[at + 2] << 8 |
           (unsigned char)png[at + 3];
  };
  // Index 25 is the last one read, so anything shorter than 26 bytes has to leave here. The
  // comparison starts at 1 because a PNG's first byte is not a letter.
  if (png.size() < 26 || png.compare(1, 3, "PNG") != 0) return "not a PNG";
  return std::to_string(be32(16)) + "x" + std::to_string(be32(20)) + " depth " + std::to_string((int)png[24]) +
         " colour " + std::to_string((int)png[25]);
}

TEST(ExportPluginFolder, WritesTheWholeTree) {
  TempDir tmp;
  auto root = export_plugin_folder(tmp.path(), "/opt/quorvel/quorvel");
  ASSERT_TRUE(root) << root.error().to_string();
  EXPECT_EQ(*root, tmp.path() / "quorvel-browser");
  auto files = tree(*root);
  std::set<std::string> names;
  for (const auto& [name, bytes] : files) names.insert(name);
  std::set<std::string> expected = {
      ".agents/plugins/marketplace.json", ".claude-plugin/marketplace.json",
      "plugins/quorvel/plugin.json",      "plugins/quorvel/.claude-plugin/plugin.json",
      "plugins/quorvel/.mcp.json",        "plugins/quorvel/mcp.json",
      "plugins/quorvel/assets/icon-32.png", "plugins/quorvel/assets/icon-256.png"};
  // Four skills with four files each add 16 paths to the 8 above, 24 in all.
  for (const char* skill : {"quorvel-setup", "quorvel-browse", "quorvel-evidence", "quorvel-responsive"}) {
    for (const char* f : {"SKILL.md", "assets/icon-32.png", "assets/icon-256.png", "agents/openai.yaml"})
      expected.insert("plugins/quorvel/skills/" + std::string(skill) + "/" + f);
  }
  EXPECT_EQ(names, expected);

  // Indexing a map with an absent name adds an empty entry, which is why the names are compared
  // before these lookups.
  EXPECT_EQ(files[".agents/plugins/marketplace.json"].size(), 650u);
  EXPECT_EQ(files[".claude-plugin/marketplace.json"].size(), 670u);
  EXPECT_EQ(files["plugins/quorvel/skills/quorvel-setup/agents/openai.yaml"].size(), 287u);
  EXPECT_EQ(files["plugins/quorvel/skills/quorvel-browse/agents/openai.yaml"].size(), 290u);
  EXPECT_EQ(files["plugins/quorvel/skills/quorvel-evidence/agents/openai.yaml"].size(), 296u);
  EXPECT_EQ(files["plugins/quorvel/skills/quorvel-responsive/agents/openai.yaml"].size(), 302u);
  EXPECT_EQ(files["plugins/quorvel/skills/quorvel-setup/agents/openai.yaml"],
            "interface:\n"
            "  display_name: \"Set up Quorvel\"\n"
            "  short_description: \"Connect Quorvel browser tools and diagnose setup\"\n"
            "  icon_small: \"./assets/icon-32.png\"\n"
            "  icon_large: \"./assets/icon-256.png\"\n"
            "  brand_color: \"#D23F1A\"\n"
            "  default_prompt: \"Use $quorvel-setup to check my browser connection.\"\n");

  // Members stand in alphabetical order here, args before command, and the text ends without a
  // newline.
  const std::string mcp =
      "{\n  \"mcpServers\": {\n    \"quorvel\": {\n      \"args\": [\n        \"mcp\"\n      ],\n      \"command\": "
      "\"/opt/quorvel/quorvel\",\n      \"type\": \"stdio\"\n    }\n  }\n}";
  EXPECT_EQ(files["plugins/quorvel/.mcp.json"], mcp);
  EXPECT_EQ(files["plugins/quorvel/mcp.json"], mcp);
  EXPECT_EQ(png_size(files["plugins/quorvel/assets/icon-32.png"]), "32x32 depth 8 colour 6");
  EXPECT_EQ(png_size(files["plugins/quorvel/assets/icon-256.png"]), "256x256 depth 8 colour 6");

  // Manifests: members in their listed order.
  auto manifest = base::parse_ordered_json(files["plugins/quorvel/plugin.json"]);
  ASSERT_TRUE(manifest);
  // A vector rather than a set, because the order of the members is part of what is checked.
  std::vector<std::string> keys;
  for (const auto& [k, v] : manifest->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"$schema", "name", "version", "description", "author", "homepage",
                                            "license", "keywords", "extensions"}));
  const auto& openai = (*manifest)["extensions"]["com.openai"];
  EXPECT_EQ(openai["onboardingSkill"], "./skills/quorvel-setup/SKILL.md");
  EXPECT_EQ(openai["review"]["test_cases"]["positive"].size(), 5u);
  EXPECT_EQ(openai["review"]["test_cases"]["negative"].size(), 3u);
  auto claude = base::parse_ordered_json(files["plugins/quorvel/.claude-plugin/plugin.json"]);
  ASSERT_TRUE(claude);
  EXPECT_EQ((*claude)["description"], (*manifest)["description"]);
  EXPECT_EQ(files["plugins/quorvel/plugin.json"].back(), '\n');

  const std::string setup = files["plugins/quorvel/skills/quorvel-setup/SKILL.md"];
  EXPECT_TRUE(setup.starts_with("---\nname: quorvel-setup\ndescription: Set up or diagnose the Quorvel browser plugin "
                                "when its MCP tools are missing or cannot launch the desktop browser.\n---\n\n"));
  // The newlines on both sides make this match a heading on a line of its own, not a mention
  // within a sentence.
  EXPECT_NE(files["plugins/quorvel/skills/quorvel-browse/SKILL.md"].find("\n## OAuth sign-in handoff\n"),
            std::string::npos);
  for (const auto& [name, bytes] : files) {
    if (name.ends_with(".md")) {
      EXPECT_EQ(bytes.find("macOS"), std::string::npos) << name;
    }
  }
}

TEST(ExportPluginFolder, SecondExportWritesNothingAndAMovedExecutableRewritesOnlyTheMcpFiles) {
  TempDir tmp;
  ASSERT_TRUE(export_plugin_folder(tmp.path(), "/opt/quorvel/quorvel"));
  auto first = tree(tmp.path());
  ASSERT_TRUE(export_plugin_folder(tmp.path(), "/opt/quorvel/quorvel"));
  // Backups would appear as new names, so equality also shows that the repeat made none.
  EXPECT_EQ(tree(tmp.path()), first);

  ASSERT_TRUE(export_plugin_folder(tmp.path(), "/usr/local/bin/quorvel"));
  auto moved = tree(tmp.path());
  std::set<std::string> changed;
  for (const auto& [name, bytes] : moved) {
    if (!first.contains(name) || first[name] != bytes) changed.insert(name);
  }
  // The two MCP files changed in place and each left one backup under a new name: 2 + 2 = 4.
  ASSERT_EQ(changed.size(), 4u);
  EXPECT_TRUE(changed.contains("quorvel-browser/plugins/quorvel/.mcp.json"));
  EXPECT_TRUE(changed.contains("quorvel-browser/plugins/quorvel/mcp.json"));
  auto backups = backups_in(tmp.path() / "quorvel-browser" / "plugins" / "quorvel");
  ASSERT_EQ(backups.size(), 2u);
  for (const auto& b : backups) EXPECT_NE(slurp(tmp.path() / "quorvel-browser/plugins/quorvel" / b).find("/opt/quorvel"), std::string::npos);
}

TEST(ExportPluginFolder, TheJobAsksForAFolderAndACancelWritesNothing) {
  TempDir tmp;
  JobServices services;
  services.executable = [] { return base::Result<fs::path>(fs::path("/opt/quorvel/quorvel")); };
  std::optional<fs::path> chosen;
  // Captured by reference, so assigning chosen later changes the answer. An empty optional stands
  // for a cancel, which is distinct from a failed result.
  services.pick_folder = [&](std::string_view) -> base::Result<std::optional<fs::path>> { return chosen; };
  IntegrationJob job;
  job.export_plugin = true;
  job.skills = false;  // not consulted by the export
  auto cancelled = install_integration(job, services);
  ASSERT_TRUE(cancelled);
  // A cancel is a successful result carrying a flag, not an error.
  EXPECT_EQ(*cancelled, json::parse(R"({"cancelled": true})"));
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  chosen = tmp.path();
  auto done = install_integration(job, services);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["path"], (tmp.path() / "quorvel-browser").string());
  EXPECT_EQ((*done)["message"], kExportedMessage);
  EXPECT_TRUE(fs::exists(tmp.path() / "quorvel-browser/plugins/quorvel/skills/quorvel-responsive/SKILL.md"));

  services.pick_folder = [](std::string_view) -> base::Result<std::optional<fs::path>> {
    return base::fail("No display");
  };
  EXPECT_EQ(install_integration(job, services).error().message, "No display");
  // The picker still fails with its own message, so seeing this one shows that the executable's
  // failure is reported ahead of the picker's.
  services.executable = [] { return base::Result<fs::path>(base::fail("Cannot find the executable")); };
  EXPECT_EQ(install_integration(job, services).error().message, "Cannot find the executable");
}

}  // namespace
}  // namespace quorvel::assistants
