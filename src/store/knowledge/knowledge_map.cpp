/*
 * Relates one saved page to others by user decision, project, tags or common words, and returns
 * the result as JSON. Control runs one way: the page is loaded and reduced to a word set,
 * candidates and the user's links are read from the database, each candidate is scored or dropped,
 * and the survivors are sorted and serialised. Word sets are ordered, which lets two of them be
 * intersected in a single pass. Nothing is written back, and a database error at any step ends the
 * build with that error.
 */
#include "store/knowledge/knowledge_map.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "store/stored_values.h"
namespace quorvel::store {

namespace {

// Compared after lower-casing, so entries must be lower case. A word under kMinWordChars would be
// pointless here, as such pieces are dropped earlier.
constexpr std::array<std::string_view, 18> kStopWords = {
    "with", "this", "that", "from", "have", "your", "will", "they", "page",
    "more", "into", "when", "what", "their", "about", "there", "which", "https"};

bool is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string join(const std::vector<std::string>& items, std::size_t max, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < max; ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// The first `max` words found in both sets, ascending.
std::vector<std::string> shared_words(const std::set<std::string>& a, const std::set<std::string>& b,
                                      std::size_t max) {
  std::vector<std::string> out;
  auto i = a.begin();
  auto j = b.begin();
  // Both sets ascend, so the smaller head cannot occur in the rest of the other set and can be
  // skipped. Stopping at `max` keeps the first matches in byte order, not the most telling ones.
  while (i != a.end() && j != b.end() && out.size() < max) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      out.push_back(*i);
      ++i;
      ++j;
    }
  }
  return out;
}

struct Entry {
  SavedPage page;
  std::string state;
  std::string reason;
  uint64_t score = 0;
};

}  // namespace

std::set<std::string> page_word_set(const SavedPage& page) {
  // The spaces keep the last word of one field from fusing with the first of the next.
  const std::string text = page.title + " " + page.excerpt + " " + page.note;
  std::set<std::string> words;
  std::size_t taken = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length && taken < kMaxWordsPerPage) {
    // Skip separators, then read one piece.
    int32_t start = i;
    std::size_t chars = 0;
    int32_t end = i;
    while (i < length) {
      const int32_t at = i;
      UChar32 c;
      U8_NEXT(bytes, i, length, c);
      // Malformed UTF-8 gives a negative `c` and separates words like punctuation does. `i` is
      // already past the separator, so `end` takes `at` to leave it out.
      if (c < 0 || !is_alphanumeric(c)) {
        if (chars > 0) {
          end = at;
          break;
        }
        start = i;
        continue;
      }
      ++chars;
      end = i;
    }
    // Length is counted in code points, not bytes: "café" is 5 bytes but 4 characters, so it
    // passes. Text ending in separators arrives here with 0.
    if (chars < kMinWordChars) continue;
    // Stop words and repeats use up the limit too, so the set may end up smaller than
    // kMaxWordsPerPage.
    ++taken;
    std::string word = unicode_lower(std::string_view(text).substr(static_cast<std::size_t>(start),
                                                                   static_cast<std::size_t>(end - start)));
    if (std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end()) continue;
    words.insert(std::move(word));
  }
  return words;
}

base::Result<base::json> build_knowledge_map(Connection& conn, std::string_view id) {
  auto opened = get_knowledge_page(conn, id);
  if (!opened) return std::unexpected(opened.error());
  const SavedPage& page = *opened;
  const std::set<std::string> words = page_word_set(page);

  int64_t total = 0;
  {
    auto stmt = conn.prepare("SELECT count(*) FROM knowledge_pages");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return base::fail("query returned no rows");
    total = stmt->column_int64(0);
  }

  std::vector<SavedPage> candidates;
  {
    // Pages with a link in either direction join the recent ones however old they are, so a user's
    // decision doesn't drop out as newer pages are saved.
    auto stmt = conn.prepare("SELECT " + std::string(kSavedPageColumns) +
                             " FROM knowledge_pages WHERE id!=?1 AND (id IN (SELECT id FROM knowledge_pages "
                             "ORDER BY saved_ms DESC,id LIMIT " +
                             std::to_string(kMapCandidatePages) +
                             ") OR id IN (SELECT CASE WHEN source=?1 THEN target ELSE source END FROM knowledge_edges "
                             "WHERE source=?1 OR target=?1)) ORDER BY saved_ms DESC,id");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    auto read = collect_saved_pages(*stmt);
    if (!read) return std::unexpected(read.error());
    candidates = std::move(*read);
  }

  // Keyed by the page at the other end, whichever side of the edge this one is on.
  std::map<std::string, std::string> links;
  {
    auto stmt = conn.prepare(
        "SELECT CASE WHEN source=?1 THEN target ELSE source END,state FROM knowledge_edges "
        "WHERE source=?1 OR target=?1");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      links[stmt->column_text(0)] = stmt->column_text(1);
    }
  }

  std::vector<Entry> entries;
  for (SavedPage& candidate : candidates) {
    std::optional<std::string> link;
    if (auto it = links.find(candidate.id); it != links.end()) {
      link = std::move(it->second);
      links.erase(it);
    }
    std::vector<std::string> common_words;
    // A link settles the matter by itself, so the costlier word comparison is skipped.
    if (!link) common_words = shared_words(words, page_word_set(candidate), kMaxSharedWords);
    const bool same_project = !page.project.empty() && page.project == candidate.project;
    std::vector<std::string> common_tags;
    for (const auto& tag : page.tags) {
      if (std::find(candidate.tags.begin(), candidate.tags.end(), tag) != candidate.tags.end()) common_tags.push_back(tag);
    }
    // One shared word alone is too weak to suggest a page; one shared tag is enough.
    if (!link && !same_project && common_tags.empty() && common_words.size() < 2) continue;

    Entry entry;
    if (link && *link == "dismissed") {
      entry.state = "dismissed";
      entry.reason = "Dismissed by you";
      // With words capped at 8 and the project worth 10, a suggestion would need 197 shared tags
      // to pass this, so decided pages come first in practice.
      entry.score = 1000;
    } else if (link && *link == "linked") {
      entry.state = "linked";
      entry.reason = "Connected by you";
      entry.score = 1000;
    } else {
      entry.state = "suggested";
      if (same_project) {
        entry.reason = "Same project: " + page.project;
      } else if (!common_tags.empty()) {
        entry.reason = "Shared tags: " + join(common_tags, common_tags.size(), ", ");
      } else {
        entry.reason = "Shared words: " + join(common_words, 4, ", ");
      }
      // The reason names just the strongest ground, but the score adds them all: same project, 2
      // tags and 3 words give 10 + 10 + 3 = 23.
      entry.score = common_words.size() + 5 * common_tags.size() + (same_project ? 10 : 0);
    }
    // Must follow the word comparison, which reads both fields.
    candidate.excerpt.clear();
    candidate.note.clear();
    entry.page = std::move(candidate);
    entries.push_back(std::move(entry));
  }

  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.score != b.score) return a.score > b.score;
    // Ids break ties, so equal scores list in a fixed order whatever the save times.
    return a.page.id < b.page.id;
  });

  base::json related = base::json::array();
  for (const Entry& e : entries) {
    related.push_back({{"page", saved_page_to_json(e.page)}, {"state", e.state}, {"reason", e.reason}});
  }
  // `total` includes the page itself: 500 saved pages give false, 501 give true.
  return base::json{{"page", saved_page_to_json(page)},
                    {"related", std::move(related)},
                    {"partial", total > kMapCandidatePages}};
}

}  // namespace quorvel::store
