// The fixed texts the browser gives assistant applications: the four skills (SKILL.md and the coding CLI's
// agents/openai.yaml) and the plugin's manifests and marketplaces.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/json.h"

namespace quorvel::assistants {

inline constexpr std::string_view kProductWebSite = "https://quorvel.app";

struct Skill {
  std::string_view name;          // the folder name
  std::string_view display_name;  // the title in the coding CLI's interface
  std::string_view short_description;
  std::string_view default_prompt;
  std::string_view description;   // SKILL.md front matter
  std::string_view body;          // Markdown after the front matter
};

// setup, browse, evidence, responsive: always handled in this order.
const std::array<Skill, 4>& skills();

// "---", name, description, "---", an empty line, the body.
std::string skill_markdown(const Skill& skill);
// "interface:" and six two-space indented keys with double-quoted values.
std::string skill_interface_yaml(const Skill& skill);

// The written texts (two-space indentation, members in the listed order, final line feed).
std::string plugin_manifest();
std::string claude_plugin_manifest();
std::string agents_marketplace();
std::string claude_marketplace();

}  // namespace quorvel::assistants
