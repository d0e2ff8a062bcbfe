// The view of one saved page with its related pages: the ones the user connected or dismissed, and
// suggestions from the same project, shared tags or shared words among the 500 most recently saved pages.
// Computed on demand and never stored; only the user's own decisions are stored as links.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "store/knowledge/knowledge_pages.h"
#include "store/sqlite.h"

namespace quorvel::store {

inline constexpr int kMapCandidatePages = 500;
inline constexpr std::size_t kMaxWordsPerPage = 1000;
inline constexpr std::size_t kMinWordChars = 4;
inline constexpr std::size_t kMaxSharedWords = 8;

// The distinct lower-case words of four or more letters or digits in the title, excerpt and note (the first
// 1000 such pieces, stop words dropped), in ascending byte order.
std::set<std::string> page_word_set(const SavedPage& page);

// {"page": the page, "related": [{"page","reason","state"}...], "partial": more than 500 pages saved}.
base::Result<base::json> build_knowledge_map(Connection& conn, std::string_view id);

}  // namespace quorvel::store
