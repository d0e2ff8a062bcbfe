// The built-in table of sensitive sites, after the sign-in list: six categories in code order 1 to 6, each
// with its rows in the order they are tried. Hosts are lower case without a trailing dot; path patterns
// begin with "/" and use "*" for one path segment and "**" for one or more.
#pragma once

#include <array>
#include <initializer_list>
#include <string_view>

namespace quorvel::agent {

// A plain aggregate, so the values in each row's braces follow the order of these members. The
// texts are views of string literals and nothing is owned.
struct SensitiveSiteRule {
  std::string_view host;
  // Four slots are the limit: a fifth pattern in a row does not compile. A row with {"/mail"}
  // leaves three of them empty.
  std::array<std::string_view, 4> path_patterns;  // empty texts are unused slots; none: the whole host
  // Subdomains extend a host to the left only: hsbc.com with this flag does not take in
  // hsbc.co.uk, which needs its own row.
  bool include_subdomains = false;
};

// The row arrays differ in length, and so in type; a pointer with a count lets one loop walk all
// of them. The arrays are constants that live as long as the program, so the pointer never
// dangles.
struct SensitiveCategory {
  // The code is stored and not derived from the position: the first entry of kSensitiveCategories
  // has index 0 and kind 1.
  uint8_t kind;
  const SensitiveSiteRule* rows;
  std::size_t count;
};

// Full host names without subdomains, so a provider's other hosts stay out: mail.google.com is
// listed, google.com is not. The two rows with "/mail" name hosts that serve more than mail, and
// limit the rule to that path.
inline constexpr SensitiveSiteRule kWebmailRows[] = {
    {"mail.google.com", {}, false},
    {"outlook.live.com", {}, false},
    {"outlook.office.com", {}, false},
    {"outlook.office365.com", {}, false},
    {"mail.yahoo.com", {}, false},
    {"mail.aol.com", {}, false},
    {"mail.proton.me", {}, false},
    {"mail.protonmail.com", {}, false},
    {"www.icloud.com", {"/mail"}, false},
    {"mail.zoho.com", {}, false},
    {"app.fastmail.com", {}, false},
    {"www.fastmail.com", {"/mail"}, false},
    {"mail.yandex.com", {}, false},
    {"mail.yandex.ru", {}, false},
    {"e.mail.ru", {}, false},
    {"navigator-bs.gmx.com", {}, false},
    {"3c.web.de", {}, false},
    {"app.tuta.com", {}, false},
    {"mail.tutanota.com", {}, false},
};

// Each row names a whole domain with its subdomains and has no path, so a login host below
// chase.com needs no row of its own. Domains that differ in their ending, such as ing.com and
// ing.de, are separate rows.
inline constexpr SensitiveSiteRule kBankingRows[] = {
    {"chase.com", {}, true},           {"bankofamerica.com", {}, true},   {"wellsfargo.com", {}, true},
    {"citi.com", {}, true},            {"citibank.com", {}, true},        {"usbank.com", {}, true},
    {"pnc.com", {}, true},             {"capitalone.com", {}, true},      {"truist.com", {}, true},
    {"tdbank.com", {}, true},          {"ally.com", {}, true},            {"discover.com", {}, true},
    {"americanexpress.com", {}, true}, {"schwab.com", {}, true},          {"fidelity.com", {}, true},
    {"vanguard.com", {}, true},        {"etrade.com", {}, true},          {"morganstanley.com", {}, true},
    {"merrilledge.com", {}, true},     {"robinhood.com", {}, true},       {"sofi.com", {}, true},
    {"chime.com", {}, true},           {"navyfederal.org", {}, true},     {"usaa.com", {}, true},
    {"hsbc.com", {}, true},            {"hsbc.co.uk", {}, true},          {"barclays.co.uk", {}, true},
    {"lloydsbank.com", {}, true},      {"natwest.com", {}, true},         {"santander.co.uk", {}, true},
    {"nationwide.co.uk", {}, true},    {"halifax.co.uk", {}, true},       {"monzo.com", {}, true},
    {"revolut.com", {}, true},         {"wise.com", {}, true},            {"n26.com", {}, true},
    {"ing.com", {}, true},             {"ing.de", {}, true},              {"deutsche-bank.de", {}, true},
    {"commerzbank.de", {}, true},      {"sparkasse.de", {}, true},        {"bnpparibas.com", {}, true},
    {"credit-agricole.fr", {}, true},  {"societegenerale.fr", {}, true},  {"ubs.com", {}, true},
    {"credit-suisse.com", {}, true},   {"rbcroyalbank.com", {}, true},    {"td.com", {}, true},
    {"scotiabank.com", {}, true},      {"bmo.com", {}, true},             {"commbank.com.au", {}, true},
    {"westpac.com.au", {}, true},      {"anz.com", {}, true},             {"nab.com.au", {}, true},
    {"interactivebrokers.com", {}, true}, {"tdameritrade.com", {}, true}, {"coinbase.com", {}, true},
    {"kraken.com", {}, true},          {"binance.com", {}, true},         {"gemini.com", {}, true},
    {"crypto.com", {}, true},          {"bitstamp.net", {}, true},        {"blockchain.com", {}, true},
};

inline constexpr SensitiveSiteRule kPaymentRows[] = {
    {"www.paypal.com", {}, false},
    {"paypal.com", {}, false},
    {"checkout.stripe.com", {}, false},
    {"dashboard.stripe.com", {}, false},
    {"connect.stripe.com", {}, false},
    {"pay.google.com", {}, false},
    {"payments.google.com", {}, false},
    {"wallet.google.com", {}, false},
    {"squareup.com", {"/dashboard"}, false},
    {"app.squareup.com", {}, false},
    {"checkout.square.site", {}, false},
    {"venmo.com", {}, false},
    {"account.venmo.com", {}, false},
    {"cash.app", {}, false},
    {"www.klarna.com", {}, false},
    {"app.klarna.com", {}, false},
    {"www.affirm.com", {}, false},
    {"checkout.shopify.com", {}, false},
    {"pay.shopify.com", {}, false},
    {"secure.authorize.net", {}, false},
    {"adyen.com", {}, true},
    {"checkout.com", {}, true},
    {"pay.amazon.com", {}, false},
};

// No row here includes subdomains, so the bare and the "www" host of lastpass.com each have one,
// as do the .com and .eu hosts of the same service. Hosts with "/vault" are covered for that path
// only, which leaves their other pages out.
inline constexpr SensitiveSiteRule kPasswordManagerRows[] = {
    {"vault.bitwarden.com", {}, false},
    {"vault.bitwarden.eu", {}, false},
    {"my.1password.com", {}, false},
    {"my.1password.eu", {}, false},
    {"start.1password.com", {}, false},
    {"lastpass.com", {"/vault"}, false},
    {"www.lastpass.com", {"/vault"}, false},
    {"app.dashlane.com", {}, false},
    {"keeper.io", {"/vault"}, false},
    {"keepersecurity.com", {"/vault"}, false},
    {"passwords.google.com", {}, false},
    {"app.nordpass.com", {}, false},
    {"account.proton.me", {}, false},
    {"app.roboform.com", {}, false},
};

inline constexpr SensitiveSiteRule kCloudConsoleRows[] = {
    {"console.aws.amazon.com", {}, true},
    {"signin.aws.amazon.com", {}, false},
    {"console.cloud.google.com", {}, false},
    {"portal.azure.com", {}, false},
    {"entra.microsoft.com", {}, false},
    {"cloud.digitalocean.com", {}, false},
    {"dash.cloudflare.com", {}, false},
    {"vercel.com", {"/dashboard", "/account", "/*/~", "/teams"}, false},
    {"app.netlify.com", {}, false},
    {"dashboard.heroku.com", {}, false},
    {"cloud.linode.com", {}, false},
    {"console.hetzner.cloud", {}, false},
    {"cloud.oracle.com", {}, false},
    {"console.firebase.google.com", {}, false},
    {"supabase.com", {"/dashboard"}, false},
    {"app.supabase.com", {}, false},
    {"console.neon.tech", {}, false},
    {"fly.io", {"/dashboard", "/apps", "/organizations/*/settings"}, false},
    {"railway.app", {"/dashboard", "/project", "/account"}, false},
    {"render.com", {}, false},
    {"dashboard.render.com", {}, false},
    {"console.scaleway.com", {}, true},
};

inline constexpr SensitiveSiteRule kCodeHostSettingsRows[] = {
    {"github.com", {"/settings", "/organizations/*/settings", "/*/*/settings"}, false},
    {"gitlab.com", {"/-/user_settings", "/-/profile", "/**/-/settings", "/admin"}, false},
    {"bitbucket.org", {"/account", "/*/workspace/settings", "/*/*/admin"}, false},
};

// Counts come from the arrays, so a row can be added above without a change here. A new category
// needs the array size raised as well: too many entries do not compile, while too few would leave
// entries with a null pointer and a count of 0. The outer braces are for std::array, the inner
// ones for the array it holds.
inline constexpr std::array<SensitiveCategory, 6> kSensitiveCategories = {{
    {1, kWebmailRows, std::size(kWebmailRows)},
    {2, kBankingRows, std::size(kBankingRows)},
    {3, kPaymentRows, std::size(kPaymentRows)},
    {4, kPasswordManagerRows, std::size(kPasswordManagerRows)},
    {5, kCloudConsoleRows, std::size(kCloudConsoleRows)},
    {6, kCodeHostSettingsRows, std::size(kCodeHostSettingsRows)},
}};

}  // namespace quorvel::agent
