// Reading a Firefox profile: bookmarks and history from "places.sqlite" (always through a copy), and when
// the database cannot give bookmarks, the newest automatic backup in "bookmarkbackups" (mozLz40: an 8-byte
// magic, the little-endian decompressed size, one raw LZ4 block of JSON).
#pragma once

#include <filesystem>
#include <string_view>

#include "import/import_source.h"
#include "import/imported_data.h"

namespace quorvel::import {

inline constexpr uint32_t kMaxBackupBytes = 67'108'864;
inline constexpr std::size_t kMaxBackupDepth = 127;

// "places.sqlite" itself is at fault; shown to the user as they are (Firefox is not what holds them up).
inline constexpr std::string_view kFirefoxPlacesDamaged = "Firefox's places.sqlite file is damaged and can't be read.";
inline constexpr std::string_view kFirefoxFolderLoop = "Firefox's bookmarks are damaged: a folder is inside itself.";
bool is_firefox_source_damaged(const base::Error& error);

// The compressed file may be at most what an LZ4 block of the largest content can take, plus the header.
std::uintmax_t max_backup_file_bytes();

base::Status read_firefox_source(const FirefoxLocation& location, const ReadRequest& req, ImportedData& out);

base::Result<std::vector<ImportedBookmark>> read_places_bookmarks(const std::filesystem::path& profile,
                                                                  const ReadRequest& req);
// Decompresses and parses one backup file into its root folders.
base::Result<std::vector<ImportedBookmark>> read_bookmark_backup(const std::filesystem::path& file);
// The JSON text of a mozLz40 container.
base::Result<std::string> decompress_mozlz4(std::string_view bytes);
base::Result<HistoryRead> read_places_history(const std::filesystem::path& profile, const ReadRequest& req);

}  // namespace quorvel::import
