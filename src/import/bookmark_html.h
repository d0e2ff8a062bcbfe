// Reading a bookmark file in the Netscape bookmark HTML format: the bytes are decoded with the file's own
// encoding, tokenized, and a small sink builds folders from H3 + DL and links from A. No document tree is
// built, so damaged files give whatever bookmarks their tokens carry.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "html/tokenizer.h"
#include "import/imported_data.h"

namespace quorvel::import {

inline constexpr std::uintmax_t kMaxBookmarkFileBytes = 52'428'800;
inline constexpr std::size_t kMaxOpenHtmlFolders = 100;
inline constexpr std::string_view kBookmarkFileTooLarge =
    "That file is larger than 50 MB, so it isn't a bookmark export.";

base::Result<std::vector<ImportedBookmark>> read_bookmark_html_file(const std::filesystem::path& file);
// The bookmarks of already decoded text.
std::vector<ImportedBookmark> parse_bookmark_html(std::string_view text);

// An ADD_DATE value in milliseconds: seconds up to 1e11, microseconds above 1e14, milliseconds between.
int64_t html_attr_int(std::string_view value);

}  // namespace quorvel::import
