#include "analysis/impersonation/brand_data.h"

#include <algorithm>

#include "base/ui_text.h"

namespace quorvel::analysis {

namespace {

struct BrandRow {
  std::string_view key, name, words, domains, host_tokens;  // lists separated by '|'
};

constexpr BrandRow kBrandRows[] = {
#include "analysis/impersonation/data/brands.inc"
};

// Global brands that register their name under the country codes of the markets they serve, and run or
// redirect those sites themselves.
constexpr std::string_view kCountryDomainBrands[] = {
    "microsoft", "google", "apple",   "paypal", "amazon", "netflix", "meta",  "instagram",
    "linkedin",  "adobe",  "ebay",    "airbnb", "spotify", "yahoo",  "dhl",   "pinterest",
};

// National country codes of those markets. Codes sold as generic names (co, io, me, tv, cc, ai, ...), free
// ones (tk, ml, ga, cf, gq) and the typing slips of "com" (cm, om, co) are left out: anyone holds those.
constexpr std::string_view kNationalCountryCodes[] = {
    "ae", "ar", "at", "au", "be", "bg", "br", "ca", "ch", "cl", "cn", "cz", "de", "dk", "ee", "eg", "es",
    "fi", "fr", "gr", "hk", "hr", "hu", "id", "ie", "il", "in", "it", "jp", "kr", "lt", "lu", "lv", "mx",
    "my", "nl", "no", "nz", "pe", "ph", "pk", "pl", "pt", "ro", "rs", "ru", "sa", "se", "sg", "si", "sk",
    "th", "tr", "tw", "ua", "uk", "vn", "za",
};
// The commercial second levels those countries' registries run ("co.uk", "com.au"). A "com." or "co." under
// another code ("com.de", "co.no") is a private registry's name that anyone may take.
constexpr std::string_view kNationalSecondLevels[] = {
    "co.uk",  "co.jp",  "co.kr",  "co.nz",  "co.za",  "co.in",  "co.il",  "co.id",  "co.th",
    "com.au", "com.br", "com.mx", "com.ar", "com.tr", "com.sg", "com.hk", "com.tw", "com.my",
    "com.ph", "com.vn", "com.eg", "com.sa", "com.pe", "com.cn", "com.ua", "com.pk",
};

constexpr std::string_view kFreeHostingSuffixes[] = {
#include "analysis/impersonation/data/free_hosts.inc"
};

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
constexpr std::string_view kCardWords[] = {"card number", "cardnumber", "card_number",   "cc-number", "ccnum",
                                           "cvv",         "cvc",        "security code", "expiry",    "expiration"};
constexpr std::string_view kSeedWords[] = {"seed phrase",     "seed_phrase",     "seedphrase",    "mnemonic",
                                           "recovery phrase", "recovery_phrase", "secret phrase", "private key",
                                           "privatekey",      "12-word",         "24-word",       "12 word",
                                           "24 word"};

constexpr ExfilPattern kExfilPatterns[] = {
    {"api.telegram.org/bot", base::ui_text("a Telegram bot")},
    {"discord.com/api/webhooks", base::ui_text("a Discord webhook")},
    {"discordapp.com/api/webhooks", base::ui_text("a Discord webhook")},
};

constexpr std::string_view kCaptchaPatterns[] = {
    "challenges.cloudflare.com/turnstile", "google.com/recaptcha", "recaptcha/api.js", "hcaptcha.com/1/api.js",
    "js.hcaptcha.com",
};

constexpr std::string_view kRunDialogPhrases[] = {
    "win+r", "win + r", "windows+r", "windows + r", "windows key + r", "windows key and r", "win key + r",
    "\u229e win", "\u229e+r", "cmd+space", "press windows",
};
constexpr std::string_view kPastePhrases[] = {"ctrl+v", "ctrl + v", "ctrl v", "paste"};
constexpr std::string_view kVerificationPhrases[] = {"verify", "verification", "captcha", "human", "robot"};

std::vector<std::string_view> split_list(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    std::size_t bar = s.find('|');
    out.push_back(s.substr(0, bar));
    if (bar == std::string_view::npos) break;
    s.remove_prefix(bar + 1);
  }
  return out;
}

}  // namespace

std::span<const BrandRecord> brand_table() {
  static const std::vector<BrandRecord> table = [] {
    std::vector<BrandRecord> out;
    out.reserve(std::size(kBrandRows));
    for (const BrandRow& r : kBrandRows)
      out.push_back(BrandRecord{r.key, r.name, split_list(r.words), split_list(r.domains), split_list(r.host_tokens)});
    return out;
  }();
  return table;
}

std::span<const std::string_view> country_domain_brands() { return kCountryDomainBrands; }

bool is_national_country_suffix(std::string_view suffix) {
  return std::ranges::find(kNationalCountryCodes, suffix) != std::end(kNationalCountryCodes) ||
         std::ranges::find(kNationalSecondLevels, suffix) != std::end(kNationalSecondLevels);
}

std::span<const std::string_view> free_hosting_suffixes() { return kFreeHostingSuffixes; }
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
