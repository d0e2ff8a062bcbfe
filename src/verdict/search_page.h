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

namespace quorvel::url {
class Url;
}

namespace quorvel::verdict {

enum class SearchEngine : uint8_t { google = 0, bing = 1, duckduckgo = 2, none = 3 };

std::string_view search_engine_name(SearchEngine engine);  // "google", "bing", "duckduckgo", ""

inline constexpr std::size_t kMaxResultUrlBytes = 2048;
inline constexpr std::size_t kMaxSerpResults = 400;        // looked at per message
inline constexpr std::size_t kMaxNormalisedResults = 200;  // kept per tab
inline constexpr uint32_t kMaxSnippetScore = 100;
inline constexpr std::size_t kMaxSerpHosts = 40;           // result hosts a tab's state takes in

// A results page: http or https with a host and a non-empty "q" parameter (percent-decoded, trimmed), on
// Google's "/search", Bing's "/search" or "/images/search", or any DuckDuckGo page.
SearchEngine recognise_search_page(std::string_view url);

// "google." followed by 1 to 6 characters of dot-separated lower-case letter labels, after an optional
// leading "www.".
bool is_google_host(std::string_view host);

// True when one query parameter of the URL (form-decoded) has exactly that key and that value.
bool search_query_param(std::string_view url, std::string_view key, std::string_view value);
// The first value of the query parameter named exactly `key` (form-decoded: '+' is a space, then
// percent-decoding).
std::optional<std::string> first_query_param(const url::Url& address, std::string_view key);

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

// What a tab keeps of its search-results page, made afresh on the first "serp" message after each
// navigation and grown by the later ones of the same page.
struct SerpState {
  // The result hosts taken in, in the order first seen (at most kMaxSerpHosts), and the same hosts as a
  // set: the hosts whose exact results are kept.
  std::vector<std::string> hosts;
  std::set<std::string> seen;
  // (host, cleaned address) of the exact results of those hosts, each address once, at most 200.
  SerpHosts exact;
  // The first positive snippet filler score of each result host.
  std::map<std::string, uint32_t> snippet_scores;
  uint64_t owner = 0;  // the tab
  uint64_t nav = 0;    // the tab's navigation counter when the state was made: the labelling epoch
  SearchEngine engine = SearchEngine::none;

  static SerpState make(uint64_t owner, uint64_t nav, SearchEngine engine) {
    return SerpState{.owner = owner, .nav = nav, .engine = engine};
  }
};

// Adds the exact results of the state's hosts (cleaned, each address once) until it holds 200.
void normalise_serp_results(SerpState& state, const std::vector<SerpResult>& results);

// Snippet phrase points of one result's "title snippet" text, each phrase once, at most 100.
uint32_t serp_snippet_score(std::string_view title, std::string_view snippet);
// Records the first positive snippet score of each result host in `scores` (a state's snippet_scores).
void serp_snippet_ai_phrases(const std::vector<SerpResult>& results, std::map<std::string, uint32_t>& scores);

}  // namespace quorvel::verdict
