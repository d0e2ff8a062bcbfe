// The installer download: into the private download folder, through a size limit, kept under the
// archive's name only once its signature has verified. Whatever the folder held before is deleted only
// when a new download is about to start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/http_client.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace quorvel::update {

inline constexpr std::uint64_t kMaxInstallerBytes = 314'572'800;

// "Quorvel-{version}.app.tar.gz"; the version may hold only digits and dots.
Outcome<std::string> installer_archive_name(std::string_view version);
// The archive's name with its last extension "gz" replaced by "part".
std::filesystem::path partial_download_path(const std::filesystem::path& archive);

// "404 Not Found".
std::string status_text(long status);

// The path of the verified archive for `version`, downloaded unless a valid one is already there.
Outcome<std::filesystem::path> download_update(const app::HttpClient& client, const std::vector<UpdateKey>& keys,
                                               const Asset& asset, std::string_view version,
                                               const std::filesystem::path& download_folder);

}  // namespace quorvel::update
