// Reading a Chromium-family profile: the JSON bookmark files "Bookmarks" and "AccountBookmarks", the
// SQLite history "History", and for Arc the pinned tabs of its sidebar file.
#pragma once

#include <filesystem>
#include <vector>

#include "base/json.h"
#include "import/import_source.h"
#include "import/imported_data.h"

namespace quorvel::import {

// Chromium times are microseconds since 1601-01-01 UTC.
inline constexpr int64_t kChromiumEpochOffsetUs = 11'644'473'600'000'000;
inline constexpr uint32_t kMaxArcDepth = 64;
inline constexpr std::size_t kMaxArcVisitedIds = 50'000;

base::Status read_chromium_source(const ImportSource& source, const ChromiumLocation& location,
                                  const ReadRequest& req, ImportedData& out);

std::vector<std::filesystem::path> chromium_bookmark_files(const std::filesystem::path& profile);
std::vector<ImportedBookmark> read_chromium_children(const base::json& node, uint32_t depth);
std::optional<ImportedBookmark> read_chromium_node(const base::json& node, uint32_t depth);
bool meta_info_flag(const base::json& node, std::string_view flag);

// The "Arc sidebar" folder of a parsed sidebar file; nothing when no space gives a folder.
std::optional<ImportedBookmark> read_arc_sidebar(const base::json& sidebar);

// Reads "History" (copied first); the visits newest first.
base::Result<HistoryRead> read_chromium_history(const std::filesystem::path& profile, std::string_view browser_label,
                                                const ReadRequest& req);

}  // namespace quorvel::import
