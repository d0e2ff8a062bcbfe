// The public page reader of web research: which addresses may be read at all, and reading one page with
// its own HTTP client (never a web view) under fixed limits, reduced to a title and a short text that
// begins with the page's headings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/http_client.h"
#include "html/document.h"
#include "url/url.h"

namespace quorvel::localai {

struct ReadPage {
  std::string title;  // at most 150 characters
  std::string url;    // the final address after redirects, as the URL parser writes it
  std::string text;   // at most 1,800 characters
};

struct PageRead {
  ReadPage page;
  std::optional<std::string> heading_answer;
};

struct PageHeading {
  uint8_t level = 1;  // 1 to 6
  std::string text;   // white space collapsed
};

inline constexpr std::size_t kMaxResearchUrlBytes = 2048;
inline constexpr std::size_t kMaxPageBytes = 1'000'000;
inline constexpr std::size_t kMaxPageRedirects = 3;
inline constexpr std::chrono::seconds kPageRequestTimeout{20};
inline constexpr std::size_t kMaxPageTextChars = 1800;
inline constexpr std::size_t kMaxPageTitleChars = 150;
inline constexpr std::size_t kMaxHeadings = 33;  // one more than a heading answer may use
inline constexpr std::string_view kReaderUserAgent = "Quorvel/0.2 PublicPageReader";
inline constexpr std::string_view kReaderAccept = "text/html,application/rss+xml,application/xml,text/plain";

// The parsed address, or why it may not be read: https without credentials or an explicit port, no
// sign-in or credential path or query, a public host name, no sign-in or personal-area host.
std::expected<url::Url, std::string> validate_research_url(std::string_view address);

// The headings below `root` (not `root` itself) that are not inside nav, form, style, script, footer or
// noscript, in document order; at most kMaxHeadings.
std::vector<PageHeading> extract_page_headings(const html::Document& doc, html::NodeId root);

// The reading root: the first main or article element, else the root element.
html::NodeId reading_root(const html::Document& doc);

// "Not Found" for 404; the standard phrase of a status (HTTP/2 sends none), "" for an unknown one.
std::string_view http_reason_phrase(long status);

struct ReaderOptions {
  // Where a host name may connect; the product connects only to public addresses.
  app::AddressPinner pinner;
};
ReaderOptions default_reader_options();

// Reads one page: every request (each redirect too) through the outbound gate for web browsing and the
// address pinner. The caller has refused the read already when Local only is on.
std::expected<PageRead, std::string> read_public_page(const std::string& address, const std::string& question,
                                                      const ReaderOptions& options = default_reader_options());

// The reduction of a fetched body (decoded text) to the page read at `final_url`.
std::expected<PageRead, std::string> extract_public_page(std::string_view body, const std::string& final_url,
                                                         const std::string& question);

}  // namespace quorvel::localai
