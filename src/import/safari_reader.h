// Reading a Safari library folder: bookmarks from the property list "Bookmarks.plist" (XML or binary,
// through libplist), history from each History.db, merged newest first. Safari times are seconds since
// 2001-01-01 UTC.
#pragma once

#include <filesystem>

#include "import/import_source.h"
#include "import/imported_data.h"

namespace quorvel::import {

base::Status read_safari_source(const SafariLocation& location, const ReadRequest& req, ImportedData& out);

base::Result<std::vector<ImportedBookmark>> read_safari_bookmarks(const std::filesystem::path& library);
base::Result<HistoryRead> read_safari_history(const std::vector<std::filesystem::path>& files, const ReadRequest& req);

}  // namespace quorvel::import
