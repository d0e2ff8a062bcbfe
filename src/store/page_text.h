// The extracted text of visited pages, kept while content search is on so that the history search can find
// pages by words in them: at most 2000 pages, one per history address, each at most 6000 characters with
// white space runs joined to single spaces. A page's text goes when its address leaves the history.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/db_thread.h"
#include "store/sqlite.h"

namespace quorvel::store {

inline constexpr std::size_t kMaxPageTextChars = 6000;
inline constexpr int kMaxPageTextRows = 2000;

// Runs of Unicode white space become one space, ends trimmed, cut to the first 6000 characters.
std::string normalize_page_text(std::string_view text);

// Stores the normalised text for an address that already has a history row (otherwise nothing), then keeps
// only the 2000 newest rows by (indexed_ms, url_id). Text that normalises to nothing changes nothing.
base::Status store_page_text(Connection& conn, std::string_view url, std::string_view text, int64_t indexed_ms);
base::Status clear_page_text(Connection& conn);

// Job forms; failures are written as "database write failed: ...".
void store_page_text_job(const ProfileStore& store, std::string url, std::string text);
void clear_page_text_job(const ProfileStore& store);

}  // namespace quorvel::store
