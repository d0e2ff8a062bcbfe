/*
 * Reduces a page's text to a bounded, single-spaced form and upserts it into page_content, then
 * trims that table. The job forms hand the same calls to submit_db_write.
 */
#include "store/page_text.h"

#include <unicode/utf8.h>

#include <algorithm>

#include "store/stored_values.h"

namespace quorvel::store {

std::string normalize_page_text(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length && chars < kMaxPageTextChars) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && is_unicode_white_space(static_cast<char32_t>(c))) {
      // White space is only noted here and written once another character follows, so a leading
      // run leaves nothing: two spaces, "a", three spaces, "b" gives "a b", 3 characters.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      ++chars;
      pending_space = false;
      if (chars == kMaxPageTextChars) break;
    }
    // An ill-formed sequence (negative `c`) also lands here: its bytes are copied unchanged and
    // count as one character.
    out.append(text.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at)));
    ++chars;
  }
  return out;
}

base::Status store_page_text(Connection& conn, std::string_view url, std::string_view text, int64_t indexed_ms) {
  const std::string normalized = normalize_page_text(text);
  if (normalized.empty()) return {};
  {
    // Selecting from urls makes an unknown address insert no row, which still counts as success.
    auto upsert = conn.cached(
        "INSERT INTO page_content(url_id,text,indexed_ms) SELECT id,?2,?3 FROM urls WHERE url=?1 "
        "ON CONFLICT(url_id) DO UPDATE SET text=excluded.text,indexed_ms=excluded.indexed_ms");
    if (!upsert) return std::unexpected(upsert.error());
    (*upsert)->bind(1, url).bind(2, normalized).bind(3, indexed_ms);
    if (auto ran = (*upsert)->run(); !ran) return ran;
  }
  // SQLite accepts OFFSET only after LIMIT, and -1 means no limit: with 2001 rows the newest 2000
  // are skipped and one is deleted.
  auto trim = conn.cached(
      "DELETE FROM page_content WHERE url_id IN (SELECT url_id FROM page_content "
      "ORDER BY indexed_ms DESC,url_id DESC LIMIT -1 OFFSET " +
      std::to_string(kMaxPageTextRows) + ")");
  if (!trim) return std::unexpected(trim.error());
  return (*trim)->run();
}

base::Status clear_page_text(Connection& conn) { return conn.exec("DELETE FROM page_content"); }

void store_page_text_job(const ProfileStore& store, std::string url, std::string text) {
  // The closure owns both strings, so the job does not depend on the caller's; the time stamp is
  // taken when the job runs.
  submit_db_write(store, [url = std::move(url), text = std::move(text)](Connection& c) {
    return store_page_text(c, url, text, stored_now_ms());
  });
}

void clear_page_text_job(const ProfileStore& store) {
  submit_db_write(store, [](Connection& c) { return clear_page_text(c); });
}

}  // namespace quorvel::store
