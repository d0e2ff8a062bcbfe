// A tab's search-results state and the address helpers that fill it from the page's "serp" message:
// recognising a results page, Google's hosts, query parameters, and turning results into hosts, exact
// page addresses and snippet filler scores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quorvel::url {
class Url;
}

namespace quorvel::verdict {

enum class SearchEngine : uint8_t { google = 0, bing = 1, duckduckgo = 2 };
std::string_view search_engine_name(SearchEngine engine);

inline constexpr std::size_t kMaxSerpHosts = 40;
inline constexpr std::size_t kMaxSerpExact = 200;
inline constexpr std::size_t kMaxSerpResultsRead = 400;
inline constexpr std::size_t kMaxResultUrlBytes = 2048;
inline constexpr uint8_t kMaxSnippetScore = 100;

struct SerpResult {
  std::string url;
  std::string title;
  std::string snippet;
  bool exact = false;
  bool sponsored = false;
};

struct SerpMessage {
  std::string kind;  // "serp"
  std::vector<SerpResult> results;
};

struct SerpState {
  std::vector<std::string> hosts;  // distinct result hosts in order of first appearance, at most 40
  std::unordered_set<std::string> seen;
  std::vector<std::pair<std::string, std::string>> exact;  // (host, cleaned address)
  std::unordered_map<std::string, uint8_t> snippet_scores;
  uint64_t nav = 0;
  SearchEngine engine = SearchEngine::google;

  static SerpState make(uint64_t nav, SearchEngine engine) {
    SerpState s;
    s.nav = nav;
    s.engine = engine;
    return s;
  }
};

// The engine of a results page: http(s), a host, a non-empty "q", and the engine's host and path.
std::optional<SearchEngine> recognise_search_page(std::string_view address);
// "google." plus one or more lower-case letter labels, 1 to 6 characters after the first dot, with or
// without a leading "www.".
bool is_google_host(std::string_view host);
// The first query parameter named exactly `key` (form-decoded: '+' is a space, then percent-decoding).
std::optional<std::string> first_query_param(const url::Url& address, std::string_view key);
bool search_query_param(const url::Url& address, std::string_view key, std::string_view value);
// The address when it is public http(s) of at most 2,048 bytes without credentials, fragment removed.
std::optional<std::string> clean_public_url(std::string_view address);

// Up to `limit` (host, address) pairs of distinct hosts not in `leave_out`, from the first 400 results,
// engine hosts and private addresses skipped.
std::vector<std::pair<std::string, std::string>> collect_serp_results(const std::vector<SerpResult>& results,
                                                                      const std::unordered_set<std::string>& leave_out,
                                                                      std::size_t limit);
// Adds the exact results of the state's hosts to its exact list (cleaned, distinct, at most 200).
void normalise_serp_results(SerpState& state, const std::vector<SerpResult>& results);
// Records the first positive filler score of each host's results (phrase points, at most 100).
void serp_snippet_ai_phrases(SerpState& state, const std::vector<SerpResult>& results);

}  // namespace quorvel::verdict
