// Writes the skill files into a client's skills folder and the whole plugin folder for a local marketplace,
// every file through backup_config_file (an unchanged file is left alone, a changed one backed up).
#pragma once

#include <filesystem>

#include "base/error.h"

namespace quorvel::assistants {

inline constexpr std::string_view kPluginRootName = "quorvel-browser";

// skills_dir/<skill>/SKILL.md for the four skills in order; the first failure ends it (earlier files stay).
base::Status install_skill_files(const std::filesystem::path& skills_dir);

// Writes chosen/quorvel-browser (skills with icons and interface files, manifests, the MCP configuration,
// icons, both marketplaces) and answers that root folder; the first failure ends it.
base::Result<std::filesystem::path> export_plugin_folder(const std::filesystem::path& chosen,
                                                         const std::filesystem::path& executable);

}  // namespace quorvel::assistants
