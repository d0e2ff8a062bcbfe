/*
 * Lays out the skill files for a client and the complete plugin folder for an export. Both go file
 * by file through the backup writer, which creates folders and skips files whose bytes are already
 * right, so a run that stopped halfway can simply be repeated. Nothing is rolled back: the files
 * written before a failure stay.
 */
#include "assistants/plugin_files.h"

#include <string_view>

#include "assistants/config_backup.h"
#include "assistants/mcp_entry.h"
#include "assistants/skill_texts.h"

namespace quorvel::assistants {
namespace embedded {
// A const at namespace scope is private to its source file by default, so extern is needed for
// these names to reach definitions elsewhere.
extern const std::string_view kIcon32Png;
extern const std::string_view kIcon256Png;
}  // namespace embedded

namespace fs = std::filesystem;
using base::fail;
using base::Result;
using base::Status;

// Each skill has a folder named after it, so a changed SKILL.md has its backup in that same
// folder.
Status install_skill_files(const fs::path& skills_dir) {
  for (const Skill& skill : skills()) {
    if (auto s = backup_config_file(skills_dir / skill.name / "SKILL.md", skill_markdown(skill)); !s) return s;
  }
  return {};
}

Result<fs::path> export_plugin_folder(const fs::path& chosen, const fs::path& executable) {
  fs::path root = chosen / kPluginRootName;
  fs::path plugin = root / "plugins" / "quorvel";
  // The shared writer for every exported file; a write that bypassed it would lose the backup.
  auto write = [](const fs::path& path, std::string_view bytes) { return backup_config_file(path, bytes); };
  // The icons are copied into every skill's folder as well as the plugin's own assets further
  // down.
  for (const Skill& skill : skills()) {
    fs::path dir = plugin / "skills" / skill.name;
    if (auto s = write(dir / "SKILL.md", skill_markdown(skill)); !s) return fail(s.error());
    if (auto s = write(dir / "assets" / "icon-32.png", embedded::kIcon32Png); !s) return fail(s.error());
    if (auto s = write(dir / "assets" / "icon-256.png", embedded::kIcon256Png); !s) return fail(s.error());
  }
  for (const Skill& skill : skills()) {
    if (auto s = write(plugin / "skills" / skill.name / "agents" / "openai.yaml", skill_interface_yaml(skill)); !s)
      return fail(s.error());
  }
  if (auto s = write(plugin / "plugin.json", plugin_manifest()); !s) return fail(s.error());
  if (auto s = write(plugin / ".claude-plugin" / "plugin.json", claude_plugin_manifest()); !s) return fail(s.error());
  // Uses the default arguments, so an exported plugin does not ask for a separate profile. A path
  // that is not valid Unicode is found only here, after the skills and manifests were written.
  auto entry = mcp_server_entry(executable);
  if (!entry) return fail(entry.error());
  // The same text goes under both names below, so the two files cannot differ.
  std::string config = written_json(mcp_servers_document(*entry), false);
  if (auto s = write(plugin / ".mcp.json", config); !s) return fail(s.error());
  if (auto s = write(plugin / "mcp.json", config); !s) return fail(s.error());
  if (auto s = write(plugin / "assets" / "icon-32.png", embedded::kIcon32Png); !s) return fail(s.error());
  if (auto s = write(plugin / "assets" / "icon-256.png", embedded::kIcon256Png); !s) return fail(s.error());
  // The marketplace files belong to the root, beside "plugins", and are written last, after the
  // plugin folder is complete.
  if (auto s = write(root / ".agents" / "plugins" / "marketplace.json", agents_marketplace()); !s) return fail(s.error());
  if (auto s = write(root / ".claude-plugin" / "marketplace.json", claude_marketplace()); !s) return fail(s.error());
  return root;
}

}  // namespace quorvel::assistants
