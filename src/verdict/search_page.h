// Search-results pages, core side: which engine a results page belongs to, the clean public form of a
// result address, and the result lists a results page's script reports (collected, normalised and scored
// for AI-style snippet phrases). Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace quorvel::verdict {

enum class SearchEngine : uint8_t { google = 0, bing = 1, duckduckgo = 2, none = 3 };

std::string_view search_engine_name(SearchEngine engine);  // "google", "bing", "duckduckgo", ""

inline constexpr std::size_t kMaxResultUrlBytes = 2048;
inline constexpr std::size_t kMaxSerpResults = 400;        // looked at per message
inline constexpr std::size_t kMaxNormalisedResults = 200;  // kept per tab
inline constexpr uint32_t kMaxSnippetScore = 100;

// A results page: http or https with a host and a non-empty "q" parameter (percent-decoded, trimmed), on
// Google's "/search", Bing's "/search" or "/images/search", or any DuckDuckGo page.
SearchEngine recognise_search_page(std::string_view url);

// "google." followed by 1 to 6 characters of dot-separated lower-case letter labels, after an optional
// leading "www.".
bool is_google_host(std::string_view host);

// True when one query parameter of the URL (form-decoded) has exactly that key and that value.
bool search_query_param(std::string_view url, std::string_view key, std::string_view value);

// At most 2,048 bytes, an absolute http or https URL with a public host and no user name or password;
// the serialised URL without its fragment. None otherwise.
std::optional<std::string> clean_public_url(std::string_view url);

// One result of a "serp" message.
struct SerpResult {
  std::string url;
  std::string title;
  std::string snippet;
  bool exact = false;
  bool sponsored = false;
};

// (host, address) pairs.
using SerpHosts = std::vector<std::pair<std::string, std::string>>;

// The first `limit` distinct public result hosts that are not the engines' own and not in `leave_out`,
// with each one's address as written; only the first 400 results are looked at.
SerpHosts collect_serp_results(const std::vector<SerpResult>& results, const std::set<std::string>& leave_out,
                               std::size_t limit);

// What a tab keeps of its search-results page. `kept_hosts` holds the hosts whose results stay listed;
// both maps are filled by the labelling side.
struct SerpState {
  SerpHosts results;
  std::map<std::string, base::json> kept_hosts;
  std::map<std::string, base::json> other_hosts;
  uint64_t owner = 0;
  uint64_t epoch = 0;

  static SerpState make(uint64_t owner, uint64_t epoch) { return SerpState{.owner = owner, .epoch = epoch}; }
};

// Adds the exact results of kept hosts (cleaned, each address once) until the state holds 200.
void normalise_serp_results(SerpState& state, const std::vector<SerpResult>& results);

// Snippet phrase points of one result's "title snippet" text, each phrase once, at most 100.
uint32_t serp_snippet_score(std::string_view title, std::string_view snippet);
// Records the first positive snippet score of each result host in `scores`.
void serp_snippet_ai_phrases(const std::vector<SerpResult>& results, std::map<std::string, uint32_t>& scores);

}  // namespace quorvel::verdict
