/*
 * Sorts a web address into a numbered kind of page by its host and the segments of its path.
 * sensitive_page_kind parses the address, tests the host against the sign-in lists, then walks the
 * category table, where the first matching row decides, and last tries two checkout path shapes
 * that count on any host. Paths are cut at slashes before their escapes are decoded, and
 * path_glob_match then compares the decoded segments with a row's patterns.
 */
#include "agent/sensitive_sites.h"

#include <algorithm>

#include "agent/sensitive_site_table.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "chrome/sensitive.h"
#include "text/unicode.h"
#include "url/sign_in_hosts.h"
#include "url/url.h"

namespace quorvel::agent {
namespace {

// Pins the table's row counts, so adding or dropping a row stops the build until the number here
// is changed with it.
static_assert(std::size(kWebmailRows) == 19 && std::size(kBankingRows) == 63 && std::size(kPaymentRows) == 23 &&
              std::size(kPasswordManagerRows) == 14 && std::size(kCloudConsoleRows) == 22 &&
              std::size(kCodeHostSettingsRows) == 3);

std::string strip_host(std::string_view host) {
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return base::ascii_lower(host);
}

// The sign-in rule of the chrome's list (which lives in an area above this one): an exact listed host, or a
// name ending in a listed identity-provider suffix with something before it.
bool is_sign_in_host(const std::string& h) {
  if (h.empty()) return false;
  if (std::ranges::find(url::kSignInHosts, h) != url::kSignInHosts.end()) return true;
  return std::ranges::any_of(chrome::kSignInSuffixes,
                             [&](std::string_view s) { return h.size() > s.size() && h.ends_with(s); });
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs on one segment already cut at slashes, so an escaped slash (%2F) stays inside its segment.
// Decoding comes before lower-casing: "%41" gives 4 * 16 + 1 = 65, "A", and then "a". A malformed
// or cut-off escape such as "%4" is kept as written.
std::string decode_segment(std::string_view s) {
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(s[i]);
    }
  }
  return text::to_lower_full(base::replace_invalid_utf8(bytes));
}

std::vector<std::string> split_segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i <= path.size()) {
    auto slash = path.find('/', i);
    auto seg = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    if (!seg.empty()) out.emplace_back(seg);
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  return out;
}

bool host_matches(const std::string& host, const SensitiveSiteRule& row) {
  if (host == row.host) return true;
  if (!row.include_subdomains) return false;
  // The + 2 asks for at least one character and a dot in front. For a row host "example.com",
  // "a.example.com" passes, while "myexample.com" fails because the character before the suffix is
  // "y".
  return host.size() >= row.host.size() + 2 && host.ends_with(row.host) &&
         host[host.size() - row.host.size() - 1] == '.';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::vector<std::string> pattern_segments(std::string_view pattern) { return split_segments(pattern); }

bool path_glob_match(std::span<const std::string> pattern, std::span<const std::string> path) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const std::string& p = pattern[i];
    if (p == "**") {
      const std::size_t left = path.size() - pos;
      for (std::size_t skip = 1; skip <= left; ++skip) {
        if (path_glob_match(pattern.subspan(i + 1), path.subspan(pos + skip))) return true;
      }
      return false;
    }
    if (pos >= path.size()) return false;
    if (p != "*" && p != path[pos]) return false;
    ++pos;
  }
  return true;
}

std::string_view sensitive_kind_description(uint8_t kind) {
  switch (kind) {
    case 1: return "a webmail page";
    case 2: return "a banking, brokerage or crypto account site";
    case 3: return "a payment, checkout or payments-dashboard page";
    case 4: return "a password manager";
    case 5: return "a cloud console";
    case 6: return "a code-host settings page";
    default: return {};
  }
}

uint8_t sensitive_page_kind(std::string_view address) {
  auto u = url::Url::parse(address);
  const bool web = u && (u->scheme() == "http" || u->scheme() == "https") && u->has_host();
  if (web && is_sign_in_host(strip_host(u->host_serialized()))) return kSignInPage;
  if (!web) return kNotSensitive;
  const std::string host = strip_host(u->host_serialized());
  std::vector<std::string> segments;
  const std::string path = u->pathname();
  if (path.starts_with('/')) {
    for (auto& s : split_segments(path)) segments.push_back(decode_segment(s));
  }
  for (const auto& category : kSensitiveCategories) {
    for (std::size_t r = 0; r < category.count; ++r) {
      const auto& row = category.rows[r];
      if (!host_matches(host, row)) continue;
      bool any_pattern = false;
      for (auto pattern : row.path_patterns) {
        if (pattern.empty()) continue;
        any_pattern = true;
        if (path_glob_match(pattern_segments(pattern), segments)) return category.kind;
      }
      // A row without path patterns covers the whole host; one whose patterns all failed lets the
      // search go on to later rows.
      if (!any_pattern) return category.kind;
    }
  }
  if (!segments.empty() && (segments[0] == "checkout" || segments[0] == "checkouts")) return 3;
  if (segments.size() >= 2 && all_digits(segments[0]) && segments[1] == "checkouts") return 3;
  return kNotSensitive;
}

}  // namespace quorvel::agent
