#include "analysis/impersonation/spoof_host.h"

#include <algorithm>
#include <utility>

#include "analysis/core/builder_hosting.h"
#include "analysis/core/text_helpers.h"
#include "base/ui_text.h"
#include "text/confusable.h"
#include "text/utf8.h"
#include "url/host.h"
#include "url/sign_in_hosts.h"
#include "url/site.h"
#include "url/url.h"

namespace quorvel::analysis {

namespace {

// A token of at least this many bytes can be "one letter off", against a label of at least kMinOsaLabel.
constexpr std::size_t kMinOsaToken = 6;
constexpr std::size_t kMinOsaLabel = 5;
// A brand token of at least this many bytes is looked for inside a domain label (combo in the name).
constexpr std::size_t kMinComboToken = 5;

// Pages hosts whose sites are named by the account that publishes them (OWNER.github.io): the label is an
// account name on that host, not a second-level name under a country code, so a brand's own account
// (google.github.io, paypal.github.io) imitates nothing. Another spelling of the name still does.
constexpr std::string_view kAccountPagesSuffixes[] = {"github.io", "gitlab.io"};

bool ends_with_dotted(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_risky_word(std::string_view token) {
  for (std::string_view w : risky_host_words())
    if (w == token) return true;
  return false;
}

// A domain token that is the brand token with a risky word after it ("paypalsecure") or before it
// ("securepaypal"), or the token itself.
bool combo_hit(std::string_view domain_token, std::string_view token) {
  if (domain_token == token) return true;
  if (domain_token.size() <= token.size()) return false;
  if (domain_token.starts_with(token)) return is_risky_word(domain_token.substr(token.size()));
  if (domain_token.ends_with(token)) return is_risky_word(domain_token.substr(0, domain_token.size() - token.size()));
  return false;
}

// The skeletons of every brand's host tokens, by brand row and token position; computed once.
const std::vector<std::vector<std::string>>& token_skeletons() {
  static const std::vector<std::vector<std::string>> table = [] {
    std::vector<std::vector<std::string>> out;
    for (const BrandRecord& brand : brand_table()) {
      std::vector<std::string> row;
      for (std::string_view token : brand.host_tokens) row.push_back(text::confusable_skeleton(token));
      out.push_back(std::move(row));
    }
    return out;
  }();
  return table;
}

}  // namespace

std::string_view lookalike_kind_text(LookalikeKind kind) {
  switch (kind) {
    case LookalikeKind::country_domain: return base::ui_text("same name on another country domain");
    case LookalikeKind::other_domain: return base::ui_text("same name on another domain");
    case LookalikeKind::one_letter_off: return base::ui_text("one letter off");
    case LookalikeKind::lookalike_characters: return base::ui_text("look-alike characters");
  }
  return "";
}

uint8_t lookalike_rank(LookalikeKind kind) {
  switch (kind) {
    case LookalikeKind::country_domain: return 1;
    case LookalikeKind::one_letter_off: return 2;
    case LookalikeKind::other_domain:
    case LookalikeKind::lookalike_characters: return 3;
  }
  return 0;
}

std::string_view combo_place_text(ComboPlace place) {
  return place == ComboPlace::in_domain_name ? base::ui_text("the domain name") : base::ui_text("a subdomain");
}

namespace {

// The brand whose name the host's registrable domain is under a country suffix the brand holds
// (www.paypal.de, apple.co.uk): the second-level name of the brand's first own domain.
const BrandRecord* country_domain_owner(std::string_view host) {
  const std::optional<std::string> domain = url::registrable_domain(host);
  const std::optional<std::string> suffix = url::public_suffix(host);
  if (!domain || !suffix || domain->size() <= suffix->size() + 1) return nullptr;
  const std::string_view name = std::string_view(*domain).substr(0, domain->size() - suffix->size() - 1);
  for (const BrandRecord& brand : brand_table()) {
    const std::string_view main = brand.domains.front();
    if (main.substr(0, main.find('.')) == name && holds_country_domain(brand.key, *suffix)) return &brand;
  }
  return nullptr;
}

}  // namespace

const BrandRecord* official_brand_for_host(std::string_view host) {
  if (host.empty()) return nullptr;
  for (const BrandRecord& brand : brand_table())
    for (std::string_view d : brand.domains)
      if (ends_with_dotted(host, d)) return &brand;
  for (const FurtherOwnDomain& further : further_own_domains()) {
    if (!ends_with_dotted(host, further.domain)) continue;
    for (const BrandRecord& brand : brand_table())
      if (brand.key == further.key) return &brand;
  }
  return country_domain_owner(host);
}

std::optional<std::string_view> free_hosting_suffix_for_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  std::string dotted = "." + std::string(host);
  for (std::string_view suffix : free_hosting_suffixes())
    if (std::string_view(dotted).ends_with(suffix)) return suffix;
  return std::nullopt;
}

std::vector<std::string_view> label_tokens(std::string_view label) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= label.size(); ++i) {
    if (i == label.size() || label[i] == '-' || label[i] == '_') {
      if (i > start) out.push_back(label.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::size_t osa_distance(std::string_view a_text, std::string_view b_text) {
  std::u32string a, b;
  text::for_each_char(a_text, [&](char32_t c) { a.push_back(c); });
  text::for_each_char(b_text, [&](char32_t c) { b.push_back(c); });
  const std::size_t n = a.size(), m = b.size();
  // Three rows of the dynamic-programming table: i - 2, i - 1 and i.
  std::vector<std::size_t> prev2(m + 1), prev(m + 1), cur(m + 1);
  for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t best = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) best = std::min(best, prev2[j - 2] + 1);
      cur[j] = best;
    }
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return prev[m];
}

SpoofHost analyze_spoof_host(std::string_view url_text) {
  SpoofHost out;
  auto parsed = url::Url::parse(url_text);
  if (!parsed || !parsed->has_host()) return out;
  out.host = normalize_host(parsed->host_serialized());
  if (out.host.empty()) return out;
  const std::string& host = out.host;

  out.display_host = url::domain_to_unicode(host);
  if (const BuilderHostRow* row = builder_for_host(host)) out.builder = row->builder;
  out.free_hosting_suffix = free_hosting_suffix_for_host(host);
  out.registrable_domain = url::registrable_domain(host);

  out.official_brand = official_brand_for_host(host);
  // A tenant's address is read as any address is, its service's own name in it aside.
  if (out.official_brand && url::is_identity_tenant_host(host)) std::swap(out.tenant_of, out.official_brand);
  if (out.official_brand || !out.registrable_domain) return out;

  // Domain parts: the label is the registrable domain without its public suffix.
  const std::string suffix = url::public_suffix(host).value_or("");
  const std::string& domain = *out.registrable_domain;
  if (suffix.empty() || domain.size() <= suffix.size() + 1) return out;
  const std::string label = domain.substr(0, domain.size() - suffix.size() - 1);
  const std::string unicode_label = url::domain_to_unicode(label);
  std::string_view rest = host;
  if (rest.size() > suffix.size() && rest.ends_with(suffix) && rest[rest.size() - suffix.size() - 1] == '.')
    rest = rest.substr(0, rest.size() - suffix.size() - 1);
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    std::size_t dot = rest.find('.', start);
    labels.push_back(rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::vector<std::string_view> sub_tokens;
  for (std::size_t i = 0; i + 1 < labels.size(); ++i)
    for (std::string_view t : label_tokens(labels[i])) sub_tokens.push_back(t);
  const std::vector<std::string_view> domain_tokens = label_tokens(label);
  const std::string_view last_suffix_label = std::string_view(suffix).substr(suffix.rfind('.') + 1);
  const LookalikeKind exact_kind =
      last_suffix_label.size() == 2 ? LookalikeKind::country_domain : LookalikeKind::other_domain;
  const bool account_label = std::ranges::find(kAccountPagesSuffixes, suffix) != std::end(kAccountPagesSuffixes);

  for (std::string_view word : risky_host_words()) {
    bool found = std::find(sub_tokens.begin(), sub_tokens.end(), word) != sub_tokens.end() ||
                 std::find(domain_tokens.begin(), domain_tokens.end(), word) != domain_tokens.end();
    if (found) out.risky_words.push_back(word);
  }

  const std::string label_skeleton = text::confusable_skeleton(unicode_label);
  // The host arrives in its ASCII (punycode) form; the letter-distance test is for labels that are ASCII
  // in their Unicode form too.
  const bool label_osa_ok = is_ascii(unicode_label) && unicode_label.size() >= kMinOsaLabel;
  const auto& skeletons = token_skeletons();
  const auto brands = brand_table();
  for (std::size_t b = 0; b < brands.size(); ++b) {
    const BrandRecord& brand = brands[b];
    if (&brand == out.tenant_of) continue;
    for (std::size_t t = 0; t < brand.host_tokens.size(); ++t) {
      const std::string_view token = brand.host_tokens[t];
      std::optional<LookalikeKind> candidate;
      if (unicode_label == token) {
        if (!account_label) candidate = exact_kind;
      } else if (skeletons[b][t] == label_skeleton) {
        candidate = LookalikeKind::lookalike_characters;
      } else if (token.size() >= kMinOsaToken && label_osa_ok && unicode_label.size() + 1 >= token.size() &&
                 token.size() + 1 >= unicode_label.size() && osa_distance(unicode_label, token) == 1) {
        candidate = LookalikeKind::one_letter_off;
      }
      if (candidate && (!out.lookalike || lookalike_rank(*candidate) > lookalike_rank(out.lookalike->kind)))
        out.lookalike = LookalikeFinding{*candidate, &brand};

      if (out.combo) continue;
      if (std::find(sub_tokens.begin(), sub_tokens.end(), token) != sub_tokens.end()) {
        out.combo = ComboFinding{ComboPlace::in_subdomain, &brand};
      } else if (token.size() >= kMinComboToken) {
        for (std::string_view dt : domain_tokens) {
          if (!combo_hit(dt, token)) continue;
          if (unicode_label != token) out.combo = ComboFinding{ComboPlace::in_domain_name, &brand};
          break;
        }
      }
    }
  }
  return out;
}

}  // namespace quorvel::analysis
