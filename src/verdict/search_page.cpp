#include "verdict/search_page.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "analysis/fusion/host_classes.h"
#include "base/strings.h"
#include "url/percent_encoding.h"
#include "url/url.h"
#include "verdict/engine_hosts.h"

namespace quorvel::verdict {
namespace {

struct Phrase {
  std::string_view text;
  uint32_t points;
};
constexpr std::array<Phrase, 15> kSnippetPhrases = {{
    {"as an ai language model", 24}, {"certainly! here's", 24}, {"regenerate response", 24},
    {"in today's fast-paced", 24},   {"unlock the power", 24},  {"look no further", 24},
    {"whether you're", 24},          {"elevate your", 24},      {"comprehensive guide", 24},
    {"everything you need to know", 24}, {"at your fingertips", 24},
    {"seamlessly", 12}, {"game changer", 12}, {"to the next level", 12}, {"powered by ai", 12},
}};

std::string host_key(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  return base::ascii_lower(host);
}

bool is_domain_or_subdomain(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

// application/x-www-form-urlencoded: '+' is a space, then percent-decoding.
std::string form_decode(std::string_view part) {
  std::string spaced(part);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  return url::percent_decode(spaced);
}

// Calls `visit(name, value)` for each query pair, form-decoded, until it answers true; whether it did.
template <typename Visit>
bool any_query_pair(const url::Url& u, Visit visit) {
  auto query = u.query();
  if (!query) return false;
  std::string_view rest = *query;
  while (true) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      if (visit(form_decode(pair.substr(0, eq)),
                form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1))))
        return true;
    }
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

bool is_http_scheme(const url::Url& u) { return u.scheme() == "http" || u.scheme() == "https"; }

bool is_duckduckgo_host(std::string_view host) {
  if (host == kDuckDuckGoDomain) return true;
  for (std::string_view sub : kDuckDuckGoSubdomains)
    if (host.size() == sub.size() + 1 + kDuckDuckGoDomain.size() && host.starts_with(sub) &&
        host[sub.size()] == '.' && host.ends_with(kDuckDuckGoDomain))
      return true;
  return false;
}

}  // namespace

std::optional<std::string> first_query_param(const url::Url& u, std::string_view key) {
  std::optional<std::string> found;
  any_query_pair(u, [&](const std::string& name, std::string&& value) {
    if (name != key) return false;
    found = std::move(value);
    return true;
  });
  return found;
}

std::string_view search_engine_name(SearchEngine engine) {
  switch (engine) {
    case SearchEngine::google: return "google";
    case SearchEngine::bing: return "bing";
    case SearchEngine::duckduckgo: return "duckduckgo";
    case SearchEngine::none: break;
  }
  return "";
}

bool is_google_host(std::string_view host) {
  if (host.starts_with("www.")) host.remove_prefix(4);
  if (!host.starts_with(kGoogleName) || host.size() <= kGoogleName.size() || host[kGoogleName.size()] != '.')
    return false;
  std::string_view rest = host.substr(kGoogleName.size() + 1);
  if (rest.empty() || rest.size() > 6) return false;
  bool label_open = false;
  for (char c : rest) {
    if (c >= 'a' && c <= 'z') {
      label_open = true;
    } else if (c == '.' && label_open) {
      label_open = false;
    } else {
      return false;
    }
  }
  return label_open;
}

SearchEngine recognise_search_page(std::string_view text) {
  auto u = url::Url::parse(text);
  if (!u || !is_http_scheme(*u) || !u->has_host() || u->host_serialized().empty()) return SearchEngine::none;
  std::string host = host_key(u->host_serialized());
  auto q = first_query_param(*u, "q");
  if (!q || base::trim_ascii_isspace(*q).empty()) return SearchEngine::none;
  std::string_view path = u->path_view();
  if (is_google_host(host) && path == "/search") return SearchEngine::google;
  if ((host == kBingDomain || (host.starts_with("www.") && host.substr(4) == kBingDomain)) &&
      (path == "/search" || path == "/images/search"))
    return SearchEngine::bing;
  if (is_duckduckgo_host(host)) return SearchEngine::duckduckgo;
  return SearchEngine::none;
}

bool search_query_param(std::string_view text, std::string_view key, std::string_view value) {
  auto u = url::Url::parse(text);
  return u && any_query_pair(*u, [&](const std::string& name, const std::string& v) { return name == key && v == value; });
}

std::optional<std::string> clean_public_url(std::string_view text) {
  if (text.size() > kMaxResultUrlBytes) return std::nullopt;
  auto u = url::Url::parse(text);
  if (!u || !is_http_scheme(*u) || !u->has_host()) return std::nullopt;
  if (u->has_credentials()) return std::nullopt;
  if (analysis::is_private_url(u->href())) return std::nullopt;
  return std::string(u->href_without_fragment());
}

SerpHosts collect_serp_results(const std::vector<SerpResult>& results, const std::set<std::string>& leave_out,
                               std::size_t limit) {
  SerpHosts out;
  std::unordered_set<std::string> seen;
  std::size_t looked = 0;
  for (const SerpResult& r : results) {
    if (looked++ >= kMaxSerpResults || out.size() >= limit) break;
    if (r.url.size() > kMaxResultUrlBytes) continue;
    auto u = url::Url::parse(r.url);
    if (!u || !is_http_scheme(*u) || !u->has_host() || u->host_serialized().empty()) continue;
    if (analysis::is_private_url(r.url)) continue;
    std::string host = host_key(u->host_serialized());
    if (is_google_host(host) || is_domain_or_subdomain(host, kGoogleDomain) ||
        is_domain_or_subdomain(host, kBingDomain) || is_domain_or_subdomain(host, kDuckDuckGoDomain))
      continue;
    if (leave_out.contains(host) || seen.contains(host)) continue;
    seen.insert(host);
    out.emplace_back(std::move(host), r.url);
  }
  return out;
}

void normalise_serp_results(SerpState& state, const std::vector<SerpResult>& results) {
  if (state.seen.empty()) return;
  std::unordered_set<std::string> listed;
  for (const auto& [host, address] : state.exact) listed.insert(address);
  std::size_t looked = 0;
  for (const SerpResult& r : results) {
    if (looked++ >= kMaxSerpResults || state.exact.size() >= kMaxNormalisedResults) break;
    if (!r.exact) continue;
    auto clean = clean_public_url(r.url);
    if (!clean) continue;
    auto u = url::Url::parse(*clean);
    if (!u) continue;
    std::string host = host_key(u->host_serialized());
    if (!state.seen.contains(host) || listed.contains(*clean)) continue;
    listed.insert(*clean);
    state.exact.emplace_back(std::move(host), std::move(*clean));
  }
}

uint32_t serp_snippet_score(std::string_view title, std::string_view snippet) {
  std::string text;
  text.reserve(title.size() + 1 + snippet.size());
  text.append(title).append(" ").append(snippet);
  text = base::ascii_lower(text);
  uint32_t score = 0;
  for (const Phrase& p : kSnippetPhrases)
    if (text.find(p.text) != std::string::npos) score += p.points;
  return std::min(score, kMaxSnippetScore);
}

void serp_snippet_ai_phrases(const std::vector<SerpResult>& results, std::map<std::string, uint32_t>& scores) {
  for (const SerpResult& r : results) {
    auto clean = clean_public_url(r.url);
    if (!clean) continue;
    auto u = url::Url::parse(*clean);
    if (!u) continue;
    uint32_t score = serp_snippet_score(r.title, r.snippet);
    if (score == 0) continue;
    scores.emplace(host_key(u->host_serialized()), score);
  }
}

}  // namespace quorvel::verdict
