// The static data of the impersonation check: the brand table, the free-hosting suffixes, the risky words
// of host names and the word and pattern lists of the content checks. The values live in data/*.inc.
// Every entry is lower case except the brand display names.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace quorvel::analysis {

struct BrandRecord {
  std::string_view key;   // compared to decide whether two findings name the same brand
  std::string_view name;  // display name
  std::vector<std::string_view> words;        // phrases counted in the claims and form texts
  std::vector<std::string_view> domains;      // own registrable domains, most important first
  std::vector<std::string_view> host_tokens;  // compact tokens compared with host labels and tokens
};

// The brands in table order (which decides ties): the 71 of the original table, ten more, then the brands that
// phishing kits imitate the world over.
std::span<const BrandRecord> brand_table();

// Own registrable domains of rows whose domain lists keep their first form (the first 81 rows): a brand's blog
// or company site under another name ("github.blog"), as (brand key, domain).
struct FurtherOwnDomain {
  std::string_view key;
  std::string_view domain;
};
std::span<const FurtherOwnDomain> further_own_domains();

// Whether the brand of `brand_key` holds its name under the public suffix `suffix` ("de", "co.uk"): such a
// host (paypal.de, apple.co.uk) is the brand's own although its row lists only its main country domains.
bool holds_country_domain(std::string_view brand_key, std::string_view suffix);

// The 47 free-hosting suffixes, each beginning with ".", in table order.
std::span<const std::string_view> free_hosting_suffixes();

// Brands' host tokens that are also common nouns ("booking", "mail", "pay", "shop"): as a whole label of a
// site that names itself on the page ("booking.harbourcafe.help", "Harbour Booking"), the site's own word.
std::span<const std::string_view> common_noun_host_tokens();

// The 36 account-security words of host names, in table order.
std::span<const std::string_view> risky_host_words();

// "with", "via", "using", "through" and their like in other languages ("med", "mit", "avec", "con", "com",
// "met", "przez", "z"): a brand mention right after one only says how to sign in or pay.
std::span<const std::string_view> claim_prepositions();

// Brand words naming the account a page signs in to, which count after those words too: "Sign in with
// Apple ID" signs in to Apple, while a third party's button puts "with" before the brand's name alone
// ("Sign in with Apple"). Brands whose own sign-in button names their account ("with VK ID", "with Mi
// Account") have none here.
std::span<const std::string_view> account_words();

// Substrings of a form field's hint that class it.
std::span<const std::string_view> one_time_code_words();
std::span<const std::string_view> card_words();
std::span<const std::string_view> seed_words();

struct ExfilPattern {
  std::string_view needle;       // searched in the lower-cased HTML
  std::string_view description;  // "a Telegram bot", "a Discord webhook"
};
std::span<const ExfilPattern> exfil_patterns();

// CAPTCHA script patterns, any one of which marks a CAPTCHA in the lower-cased HTML.
std::span<const std::string_view> captcha_patterns();

// ClickFix phrases, searched in the lower-cased page text.
std::span<const std::string_view> run_dialog_phrases();
std::span<const std::string_view> paste_phrases();
std::span<const std::string_view> verification_phrases();

}  // namespace quorvel::analysis
