#include "verdict/serp_state.h"

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "text/unicode.h"
#include "url/percent_encoding.h"
#include "url/predicates.h"
#include "url/url.h"
#include "verdict/engine_hosts.h"

namespace quorvel::verdict {
namespace {

bool is_domain_or_sub(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

std::string lower_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return base::ascii_lower(host);
}

struct Phrase {
  std::string_view text;
  uint8_t points;
};
constexpr std::array<Phrase, 15> kSnippetPhrases = {{
    {"as an ai language model", 24}, {"certainly! here's", 24}, {"regenerate response", 24},
    {"in today's fast-paced", 24},   {"unlock the power", 24},  {"look no further", 24},
    {"whether you're", 24},          {"elevate your", 24},      {"comprehensive guide", 24},
    {"everything you need to know", 24}, {"at your fingertips", 24}, {"seamlessly", 12},
    {"game changer", 12},            {"to the next level", 12}, {"powered by ai", 12},
}};

bool is_engine_result_host(std::string_view host) {
  return is_google_host(host) || host.ends_with(".google.com") || host == "google.com" ||
         is_domain_or_sub(host, kBingDomain) || is_domain_or_sub(host, kDuckDuckGoDomain);
}

}  // namespace

std::string_view search_engine_name(SearchEngine engine) {
  switch (engine) {
    case SearchEngine::google: return "google";
    case SearchEngine::bing: return "bing";
    case SearchEngine::duckduckgo: break;
  }
  return "duckduckgo";
}

bool is_google_host(std::string_view host) {
  if (host.starts_with("www.")) host.remove_prefix(4);
  std::string prefix = std::string(kGoogleName) + ".";
  if (!host.starts_with(prefix)) return false;
  std::string_view rest = host.substr(prefix.size());
  if (rest.empty() || rest.size() > 6 || rest.front() == '.' || rest.back() == '.') return false;
  bool previous_dot = false;
  for (char c : rest) {
    if (c == '.') {
      if (previous_dot) return false;
      previous_dot = true;
    } else if (c < 'a' || c > 'z') {
      return false;
    } else {
      previous_dot = false;
    }
  }
  return true;
}

std::optional<std::string> first_query_param(const url::Url& address, std::string_view key) {
  auto query = address.query();
  if (!query) return std::nullopt;
  std::string_view q = *query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    std::replace(name.begin(), name.end(), '+', ' ');
    if (url::percent_decode(name) != key) continue;
    std::replace(value.begin(), value.end(), '+', ' ');
    return url::percent_decode(value);
  }
  return std::nullopt;
}

bool search_query_param(const url::Url& address, std::string_view key, std::string_view value) {
  auto query = address.query();
  if (!query) return false;
  std::string_view q = *query;
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    auto eq = pair.find('=');
    std::string name(pair.substr(0, eq));
    std::string v(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    std::replace(name.begin(), name.end(), '+', ' ');
    std::replace(v.begin(), v.end(), '+', ' ');
    if (url::percent_decode(name) == key && url::percent_decode(v) == value) return true;
  }
  return false;
}

std::optional<SearchEngine> recognise_search_page(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || !parsed->has_host()) return std::nullopt;
  auto q = first_query_param(*parsed, "q");
  if (!q || text::trim_white_space(*q).empty()) return std::nullopt;
  std::string host = lower_host(parsed->hostname());
  std::string_view path = parsed->path_view();
  if (is_google_host(host)) {
    if (path == "/search") return SearchEngine::google;
    return std::nullopt;
  }
  if (host == kBingDomain || host == "www." + std::string(kBingDomain)) {
    if (path == "/search" || path == "/images/search") return SearchEngine::bing;
    return std::nullopt;
  }
  if (host == kDuckDuckGoDomain) return SearchEngine::duckduckgo;
  for (auto sub : kDuckDuckGoSubdomains)
    if (host == std::string(sub) + "." + std::string(kDuckDuckGoDomain)) return SearchEngine::duckduckgo;
  return std::nullopt;
}

std::optional<std::string> clean_public_url(std::string_view address) {
  if (address.size() > kMaxResultUrlBytes) return std::nullopt;
  auto parsed = url::Url::parse(address);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || !parsed->has_host()) return std::nullopt;
  if (parsed->has_credentials() || url::is_private_url(parsed->href())) return std::nullopt;
  return std::string(parsed->href_without_fragment());
}

std::vector<std::pair<std::string, std::string>> collect_serp_results(const std::vector<SerpResult>& results,
                                                                      const std::unordered_set<std::string>& leave_out,
                                                                      std::size_t limit) {
  std::vector<std::pair<std::string, std::string>> out;
  std::unordered_set<std::string> taken;
  for (std::size_t i = 0; i < results.size() && i < kMaxSerpResultsRead && out.size() < limit; ++i) {
    const auto& r = results[i];
    if (r.url.size() > kMaxResultUrlBytes) continue;
    auto host = url::url_host(r.url);
    if (!host || host->empty() || url::is_private_url(r.url)) continue;
    if (is_engine_result_host(*host)) continue;
    if (leave_out.contains(*host) || taken.contains(*host)) continue;
    taken.insert(*host);
    out.emplace_back(*host, r.url);
  }
  return out;
}

void normalise_serp_results(SerpState& state, const std::vector<SerpResult>& results) {
  std::unordered_set<std::string> have;
  for (const auto& e : state.exact) have.insert(e.second);
  for (std::size_t i = 0; i < results.size() && i < kMaxSerpResultsRead; ++i) {
    if (state.exact.size() >= kMaxSerpExact) return;
    if (!results[i].exact) continue;
    auto cleaned = clean_public_url(results[i].url);
    if (!cleaned) continue;
    auto host = url::url_host(*cleaned);
    if (!host || !state.seen.contains(*host) || have.contains(*cleaned)) continue;
    have.insert(*cleaned);
    state.exact.emplace_back(*host, *cleaned);
  }
}

void serp_snippet_ai_phrases(SerpState& state, const std::vector<SerpResult>& results) {
  for (const auto& r : results) {
    auto cleaned = clean_public_url(r.url);
    if (!cleaned) continue;
    auto host = url::url_host(*cleaned);
    if (!host) continue;
    std::string text = base::ascii_lower(r.title + " " + r.snippet);
    unsigned score = 0;
    for (const auto& p : kSnippetPhrases)
      if (text.find(p.text) != std::string::npos) score += p.points;
    score = std::min<unsigned>(score, kMaxSnippetScore);
    if (score > 0) state.snippet_scores.try_emplace(*host, static_cast<uint8_t>(score));
  }
}

}  // namespace quorvel::verdict
