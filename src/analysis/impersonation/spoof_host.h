// The address half of the impersonation check: whether a page's host is a brand's own, sits on free or
// AI-builder hosting, imitates a brand's domain (lookalike), carries a brand inside an unrelated domain
// (combo) or uses account-security words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/impersonation/brand_data.h"

namespace quorvel::analysis {

enum class LookalikeKind : uint8_t { country_domain, other_domain, one_letter_off, lookalike_characters };
enum class ComboPlace : uint8_t { in_domain_name, in_subdomain };

// "same name on another country domain", "same name on another domain", "one letter off",
// "look-alike characters".
std::string_view lookalike_kind_text(LookalikeKind kind);
// 1 country domain, 2 one letter off, 3 other domain or look-alike characters.
uint8_t lookalike_rank(LookalikeKind kind);
// "the domain name", "a subdomain".
std::string_view combo_place_text(ComboPlace place);

struct LookalikeFinding {
  LookalikeKind kind;
  const BrandRecord* brand;
};

struct ComboFinding {
  ComboPlace place;
  const BrandRecord* brand;
};

struct SpoofHost {
  std::string host;          // lower case, trailing dots removed; empty when the URL has none
  std::string display_host;  // the host in Unicode form (UTS #46 to-Unicode)
  const BrandRecord* official_brand = nullptr;  // the brand on whose own domain the host lies
  // The identity service whose tenant the host is: under the service's domain, yet not the service's own
  // page, so no brand's official address (official_brand stays null).
  const BrandRecord* tenant_of = nullptr;
  std::optional<std::string_view> free_hosting_suffix;
  std::optional<std::string_view> builder;       // builder_for_host's builder name
  std::optional<std::string> registrable_domain;
  std::optional<LookalikeFinding> lookalike;
  std::optional<ComboFinding> combo;
  std::vector<std::string_view> risky_words;     // in table order
};

// Host analysis of the page URL. Never fails: a URL without a host gives an empty result.
SpoofHost analyze_spoof_host(std::string_view url);

// The brand whose own domain `host` (lower case, no trailing dot) equals or lies under, or null.
const BrandRecord* official_brand_for_host(std::string_view host);

// The first free-hosting suffix that "." + host ends with.
std::optional<std::string_view> free_hosting_suffix_for_host(std::string_view host);

// The optimal-string-alignment distance over Unicode scalar values: insertions, deletions, substitutions
// and transpositions of two adjacent characters, no substring edited twice.
std::size_t osa_distance(std::string_view a, std::string_view b);

// The pieces of a host label between '-' and '_', empty pieces dropped.
std::vector<std::string_view> label_tokens(std::string_view label);

}  // namespace quorvel::analysis
