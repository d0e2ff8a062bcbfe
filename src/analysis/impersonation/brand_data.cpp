/*
 * Keeps the word lists, patterns and brand rows of the impersonation check as compile-time arrays
 * and hands them out as spans over static storage, so a caller may hold on to them until the
 * program ends. Plain lists are returned as they stand, in array order. Brand rows and country
 * rows pack several values into one string separated by '|', which split_list cuts apart: brand
 * rows once, on the first call for the table, and a country row on each lookup that finds its
 * brand. No setup call is needed before the first use.
 */
#include "analysis/impersonation/brand_data.h"

#include <algorithm>

#include "base/ui_text.h"

namespace quorvel::analysis {

namespace {

// The literal form of a brand, which can be constexpr because it holds no vectors; brand_table
// turns it into a BrandRecord. The five fields share one type, so two columns swapped in a data
// row would still compile.
struct BrandRow {
  std::string_view key, name, words, domains, host_tokens;  // lists separated by '|'
};

// The include expands inside the braces, so the .inc file may hold only comma-separated
// initialisers in the field order of BrandRow. The order of its rows becomes the order of the
// brand table.
constexpr BrandRow kBrandRows[] = {
#include "analysis/impersonation/data/brands.inc"
};

constexpr FurtherOwnDomain kFurtherOwnDomains[] = {
    {"github", "github.blog"},  // GitHub's blog and changelog
};

// Brands that run or redirect their name under the country codes of the markets they serve, each with the
// public suffixes it holds there: a national country code ("de") or the commercial second level its registry
// runs ("co.uk", "com.au"). Only the markets listed are the brand's: the same name under any other code is
// anyone's to register (www.paypal.pk), and is judged as another country domain of the brand.
struct CountryDomainRow {
  std::string_view key;
  std::string_view suffixes;  // separated by '|'
};
// A list that runs over several source lines is one string joined by the compiler, so each piece
// but the last must end in '|'. Without it "my" and "nl" would fuse into "mynl" and neither code
// would match.
constexpr CountryDomainRow kCountryDomainRows[] = {
    // Google's search runs under nearly every national code.
    {"google",
     "ae|ar|at|au|be|bg|br|ca|ch|cl|cn|cz|de|dk|ee|eg|es|fi|fr|gr|hk|hr|hu|id|ie|il|in|it|jp|kr|lt|lu|lv|mx|my|"
     "nl|no|nz|pe|ph|pk|pl|pt|ro|rs|ru|sa|se|sg|si|sk|th|tr|tw|ua|uk|vn|za|co.uk|co.jp|co.kr|co.nz|co.za|co.in|"
     "co.il|co.id|co.th|com.au|com.br|com.mx|com.ar|com.tr|com.sg|com.hk|com.tw|com.my|com.ph|com.vn|com.eg|"
     "com.sa|com.pe|com.cn|com.ua|com.pk"},
    {"microsoft",
     "de|fr|it|es|nl|at|be|ch|se|dk|no|fi|pl|pt|ie|co.uk|ca|com.au|co.nz|jp|co.jp|com.br|com.mx|in|co.in|co.kr|"
     "com.sg|com.hk|com.tw|cn|com.cn"},
    {"apple",
     "de|fr|it|es|nl|at|be|ch|se|dk|no|fi|pl|pt|ie|co.uk|ca|com.au|co.nz|jp|co.jp|com.br|com.mx|in|co.in|co.kr|"
     "com.sg|com.hk|com.tw|cn|com.cn"},
    {"paypal",
     "de|fr|it|es|nl|at|be|ch|se|dk|no|fi|pl|pt|ie|co.uk|ca|com.au|co.nz|jp|co.jp|com.br|com.mx|in|co.in|com.sg|"
     "com.hk|co.il|cn"},
    {"amazon",
     "de|fr|it|es|nl|at|be|se|pl|ie|co.uk|ca|com.au|jp|co.jp|in|com.br|com.mx|com.tr|sg|com.sg|ae|sa|eg|com.eg|cn"},
    {"netflix",
     "de|fr|it|es|nl|at|be|ch|se|dk|no|fi|pl|pt|ie|co.uk|ca|com.au|co.nz|jp|co.jp|com.br|com.mx|in|co.kr"},
    {"meta", "de|fr|it|es|nl|at|be|ch|se|dk|no|fi|pl|pt|ie|co.uk|ca|com.au|jp|co.jp|com.br|com.mx|in"},
    {"instagram", "de|fr|it|es|co.uk|ca|com.au|jp|com.br|com.mx|in"},
    {"linkedin", "de|fr|it|es|nl|at|be|ch|se|co.uk|ca|com.au|jp|cn|com.br|in"},
    {"adobe",
     "de|fr|it|es|nl|at|be|ch|se|dk|no|fi|pl|pt|ie|co.uk|ca|com.au|co.nz|jp|co.jp|com.br|com.mx|in|co.kr|com.sg|cn"},
    {"ebay", "de|fr|it|es|nl|at|be|ch|pl|ie|co.uk|ca|com.au|com.sg|com.my|ph|com.hk|in"},
    {"airbnb",
     "de|fr|it|es|nl|at|be|ch|se|dk|no|fi|pl|pt|ie|gr|cz|hu|co.uk|ca|com.au|co.nz|jp|co.jp|co.kr|com.br|com.mx|"
     "com.ar|cl|com.pe|co.in|com.sg|com.hk|com.tw|com.my|co.id|com.tr|co.il|ru"},
    {"spotify", "de|fr|it|es|nl|se|co.uk"},
    {"yahoo", "co.jp|de|fr|it|es|co.uk|ca|com.au|com.br|com.mx|com.tw|com.hk|in"},
    {"dhl",
     "de|fr|it|es|nl|at|be|ch|se|dk|no|fi|pl|pt|ie|gr|cz|sk|hu|ro|bg|hr|si|co.uk|ca|com.au|co.nz|jp|co.jp|co.kr|"
     "com.br|com.mx|in|co.in|com.sg|com.hk|com.tw|com.my|co.id|co.th|com.tr|co.il|co.za|ae|ru|cn|com.cn"},
    {"pinterest", "de|fr|it|es|nl|at|ch|se|dk|pt|ie|co.uk|ca|com.au|co.nz|jp|co.kr|com.mx"},
};

constexpr std::string_view kFreeHostingSuffixes[] = {
#include "analysis/impersonation/data/free_hosts.inc"
};

constexpr std::string_view kCommonNounHostTokens[] = {"booking", "mail", "pay", "shop"};

constexpr std::string_view kRiskyWords[] = {
    "login",  "signin",   "logon",        "verify",  "verification", "secure",   "security",  "account",
    "accounts", "wallet", "recover",      "recovery", "unlock",      "update",   "billing",   "payment",
    "support", "helpdesk", "reward",      "rewards", "claim",        "airdrop",  "gift",      "bonus",
    "auth",   "authenticate", "confirm",  "validate", "suspended",   "alert",    "refund",    "invoice",
    "webmail", "office",  "docs",         "document",
};

// Stored with their trailing blank, which the claims step trims. Beside the English ones, the words other
// languages sign in with ("Logga in med BankID", "Anmelden mit Google", "Se connecter avec FranceConnect").
constexpr std::string_view kPrepositions[] = {"with ", "via ", "using ", "through ", "med ",   "mit ",
                                              "avec ", "con ", "com ",   "met ",     "przez ", "z "};

constexpr std::string_view kAccountWords[] = {"apple id", "apple-id"};

constexpr std::string_view kOneTimeCodeWords[] = {"otp",       "one-time",          "2fa",      "verification code",
                                                  "verification_code", "auth code", "sms code"};
// Spelled with a blank, an underscore and no separator because a substring match does not bridge
// them: "card number" is not found in "card_number". "ccnum" also covers "ccnumber", but not
// "cc-number".
constexpr std::string_view kCardWords[] = {"card number", "cardnumber", "card_number",   "cc-number", "ccnum",
                                           "cvv",         "cvc",        "security code", "expiry",    "expiration"};
constexpr std::string_view kSeedWords[] = {"seed phrase",     "seed_phrase",     "seedphrase",    "mnemonic",
                                           "recovery phrase", "recovery_phrase", "secret phrase", "private key",
                                           "privatekey",      "12-word",         "24-word",       "12 word",
                                           "24 word"};

// Each needle runs from the host into the path, so a plain link to the service's home page does
// not match, while whatever follows the prefix does not matter. The two Discord hosts need
// separate entries, as "discord.com" does not occur in "discordapp.com".
constexpr ExfilPattern kExfilPatterns[] = {
    {"api.telegram.org/bot", base::ui_text("a Telegram bot")},
    {"discord.com/api/webhooks", base::ui_text("a Discord webhook")},
    {"discordapp.com/api/webhooks", base::ui_text("a Discord webhook")},
};

// "recaptcha/api.js" names no host, so it also finds the script when it is loaded from somewhere
// other than google.com.
constexpr std::string_view kCaptchaPatterns[] = {
    "challenges.cloudflare.com/turnstile", "google.com/recaptcha", "recaptcha/api.js", "hcaptcha.com/1/api.js",
    "js.hcaptcha.com",
};

constexpr std::string_view kRunDialogPhrases[] = {
    "win+r", "win + r", "windows+r", "windows + r", "windows key + r", "windows key and r", "win key + r",
    "\u229e win", "\u229e+r", "cmd+space", "press windows",
};
constexpr std::string_view kPastePhrases[] = {"ctrl+v", "ctrl + v", "ctrl v", "paste"};
// "verify" and "verification" are both listed since neither contains the other; "captcha" also
// covers "recaptcha" and "hcaptcha".
constexpr std::string_view kVerificationPhrases[] = {"verify", "verification", "captcha", "human", "robot"};

// Cuts a list at each '|' without copying text: the pieces point into the caller's string, which
// must outlive them. "de|co.uk" gives "de" and "co.uk". An empty list gives no pieces and a
// closing '|' adds none, but "a||b" gives an empty piece in the middle.
std::vector<std::string_view> split_list(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    std::size_t bar = s.find('|');
    out.push_back(s.substr(0, bar));
    // The last piece has no bar after it. Stopping here also keeps npos + 1, which wraps to 0,
    // from removing nothing and repeating the loop forever.
    if (bar == std::string_view::npos) break;
    s.remove_prefix(bar + 1);
  }
  return out;
}

}  // namespace

std::span<const BrandRecord> brand_table() {
  // A function-local static is built once, on the first call, even when several threads arrive
  // together. It is const, so spans returned earlier stay valid.
  static const std::vector<BrandRecord> table = [] {
    std::vector<BrandRecord> out;
    out.reserve(std::size(kBrandRows));
    // The record is filled by position, so the arguments must follow the field order of
    // BrandRecord. Its views point into string literals and need no owner.
    for (const BrandRow& r : kBrandRows)
      out.push_back(BrandRecord{r.key, r.name, split_list(r.words), split_list(r.domains), split_list(r.host_tokens)});
    return out;
  }();
  return table;
}

std::span<const FurtherOwnDomain> further_own_domains() { return kFurtherOwnDomains; }

// Compares whole suffixes, without a leading dot and with exact case. For "paypal", "co.uk" is
// found and gives true, while "uk" and "pk" are not in its list and give false.
bool holds_country_domain(std::string_view brand_key, std::string_view suffix) {
  for (const CountryDomainRow& row : kCountryDomainRows) {
    if (row.key != brand_key) continue;
    // Splitting first keeps a fragment from matching: a plain text search would find "co" inside
    // "co.uk".
    const std::vector<std::string_view> suffixes = split_list(row.suffixes);
    // The first row with the key settles the answer, so a brand's suffixes must all stand in one
    // row; a second row for the same key would never be read.
    return std::ranges::find(suffixes, suffix) != suffixes.end();
  }
  // A brand without a row holds no country domain as far as this table goes.
  return false;
}

std::span<const std::string_view> free_hosting_suffixes() { return kFreeHostingSuffixes; }
std::span<const std::string_view> common_noun_host_tokens() { return kCommonNounHostTokens; }
std::span<const std::string_view> risky_host_words() { return kRiskyWords; }
std::span<const std::string_view> claim_prepositions() { return kPrepositions; }
std::span<const std::string_view> account_words() { return kAccountWords; }
std::span<const std::string_view> one_time_code_words() { return kOneTimeCodeWords; }
std::span<const std::string_view> card_words() { return kCardWords; }
std::span<const std::string_view> seed_words() { return kSeedWords; }
std::span<const ExfilPattern> exfil_patterns() { return kExfilPatterns; }
std::span<const std::string_view> captcha_patterns() { return kCaptchaPatterns; }
std::span<const std::string_view> run_dialog_phrases() { return kRunDialogPhrases; }
std::span<const std::string_view> paste_phrases() { return kPastePhrases; }
std::span<const std::string_view> verification_phrases() { return kVerificationPhrases; }

}  // namespace quorvel::analysis
