#include "analysis/impersonation/spoof.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "analysis/core/builder_data.h"
#include "analysis/core/score.h"
#include "analysis/core/text_helpers.h"
#include "analysis/impersonation/brand_claims.h"
#include "analysis/impersonation/spoof_host.h"
#include "base/strings.h"
#include "base/ui_text.h"
#include "html/selector.h"
#include "text/unicode.h"
#include "url/site.h"

namespace quorvel::analysis {

using html::Document;
using html::NodeId;

namespace {

enum class FieldClass { none, password, one_time_code, card, seed };

constexpr std::size_t kMaxLabels = 200;
constexpr std::size_t kMaxLabelNodes = 64;

bool contains_any(std::string_view haystack, std::span<const std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) { return contains(haystack, n); });
}

// Text inputs that a kit names or labels as a password field ask for one all the same.
constexpr std::string_view kPasswordWords[] = {"password", "passcode", "passwd", "pass code", "passwort"};
// A label says what its field is in a few words ("Password", "Enter your password"); a longer one only
// mentions the word ("Email for our password tips newsletter").
constexpr std::size_t kMaxFieldNameWords = 4;

bool names_password(std::string_view lc) {
  return std::any_of(std::begin(kPasswordWords), std::end(kPasswordWords),
                     [&](std::string_view w) { return contains(lc, w); });
}

// A label that is the name of a password field, not a sentence that mentions one.
bool labels_password(std::string_view lc) {
  std::size_t words = 0;
  bool in_word = false;
  for (char c : lc) {
    const bool letter = std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80;
    if (letter && !in_word) ++words;
    in_word = letter;
  }
  return words <= kMaxFieldNameWords && names_password(lc);
}

// A sign-in step asks for at most this many fields (a contact or order form asks for more, or for a message).
constexpr std::size_t kMaxSignInFields = 2;
// Digit boxes of a split one-time code: this many one-character inputs in one form (a word game's board
// has more).
constexpr std::size_t kMinCodeBoxes = 4;
constexpr std::size_t kMaxCodeBoxes = 8;
// A short numeric input named or labelled a code is a one-time code when its length fits one.
constexpr std::size_t kMinCodeLength = 4;
constexpr std::size_t kMaxCodeLength = 8;

// Codes that are not sign-in codes.
constexpr std::string_view kOtherCodeWords[] = {"zip", "postal", "postcode", "post code", "promo", "coupon",
                                                "discount", "voucher", "gift", "referral", "invite", "area code",
                                                "country", "captcha", "security code", "cvv", "cvc", "redeem",
                                                "tracking", "order", "product", "serial", "qr",
                                                "embed", "source", "html", "colour", "color", "currency",
                                                "language", "airport", "course", "class code"};
// A one-field form's own text saying its code is one to redeem, which signs nobody in.
constexpr std::string_view kRedeemFormWords[] = {"redeem", "redemption", "voucher", "gift card", "coupon", "promo"};
// A form's text telling the visitor a code is sent.
constexpr std::string_view kCodeSentWords[] = {"otp", "one-time", "verification code", "sms code", "login code",
                                               "authentication code", "send code", "get code"};


bool is_text_like(std::string_view type) { return type == "text" || type == "tel" || type == "number"; }

// Inputs a person fills in (not buttons, choices or hidden values).
bool is_fill_in(const Document& doc, NodeId n) {
  if (doc.is_named(n, "textarea")) return true;
  if (!doc.is_named(n, "input")) return false;
  std::string type = text::ascii_lower(doc.attribute(n, "type").value_or("text"));
  for (std::string_view skip : {"file", "radio", "image", "reset", "hidden", "submit", "button", "checkbox", "range",
                                "color", "search"})
    if (type == skip) return false;
  return true;
}

// The outermost form around each node (kNoNode outside forms): one pass over the forms' subtrees, which
// follow each other or nest, so every node is visited once.
std::vector<NodeId> form_owners(const Document& doc) {
  std::vector<NodeId> owner(doc.size(), html::kNoNode);
  static const html::Selector forms = html::Selector::must("form");
  NodeId covered_until = 0;
  forms.for_each_match(doc, [&](NodeId f) {
    if (f < covered_until) return true;  // inside a form already counted
    covered_until = doc.subtree_end(f);
    for (NodeId n = f + 1; n < covered_until; ++n) owner[n] = f;
    return true;
  });
  return owner;
}

std::size_t parse_length(std::optional<std::string_view> v) {
  if (!v) return 0;
  std::size_t n = 0;
  for (char c : *v) {
    if (c < '0' || c > '9' || n > 1000) return 0;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// What the form around each fill-in field holds: how many fill-in fields, whether one is a text area, and how
// many one-character boxes.
struct FormShape {
  std::size_t fill_ins = 0;
  std::size_t boxes = 0;
  bool message = false;
  bool password = false;
  std::string text_lc;  // the visible text and button captions of a form of one fill-in field
  bool in_form = false;  // false for the fields outside any form
};

// A word that stands alone in a lower-cased text: "code" in "enter code", not in "barcode" or "codes".
bool has_word(std::string_view s, std::string_view word) {
  for (std::size_t at = s.find(word); at != std::string_view::npos; at = s.find(word, at + 1)) {
    const bool start = at == 0 || !std::isalnum(static_cast<unsigned char>(s[at - 1]));
    const std::size_t end = at + word.size();
    if (start && (end == s.size() || !std::isalnum(static_cast<unsigned char>(s[end])))) return true;
  }
  return false;
}

// Whether a form's text says a code is sent: the phrases anywhere ("Mobile numberSend code" is how the
// text of a field's label and the button beside it run together), "otp" as a word of its own, not the
// middle of "footpath".
bool says_code_sent(std::string_view s) {
  return std::any_of(std::begin(kCodeSentWords), std::end(kCodeSentWords),
                     [&](std::string_view w) { return w == "otp" ? has_word(s, w) : contains(s, w); });
}

// A text field that is a password field by its own name, id, placeholder or accessible name (`hint`), or by
// a label that names it.
bool names_own_password(std::string_view hint, std::string_view label_lc) {
  return names_password(hint) || labels_password(label_lc);
}

FieldClass classify_field(const Document& doc, NodeId n, std::string_view label_lc, const FormShape& form) {
  std::string type = text::ascii_lower(doc.attribute(n, "type").value_or("text"));
  for (std::string_view skip : {"file", "radio", "image", "reset", "hidden", "submit", "button", "checkbox"})
    if (type == skip) return FieldClass::none;
  std::string autocomplete = text::ascii_lower(doc.attribute(n, "autocomplete").value_or(""));
  std::string hint;
  for (std::string_view a : {"name", "id", "placeholder", "aria-label"}) {
    if (auto v = doc.attribute(n, a)) {
      if (!hint.empty()) hint += ' ';
      hint += *v;
    }
  }
  hint = text::ascii_lower(hint);
  if (type == "password" || contains(autocomplete, "current-password")) return FieldClass::password;
  const bool text_like = type == "text" || type == "tel" || type == "number";
  if (text_like && doc.is_named(n, "input") && names_own_password(hint, label_lc))
    return FieldClass::password;
  if (contains(autocomplete, "one-time-code") || contains_any(hint, one_time_code_words()))
    return FieldClass::one_time_code;
  if (autocomplete.starts_with("cc-") || contains_any(hint, card_words())) return FieldClass::card;
  if (contains_any(hint, seed_words())) return FieldClass::seed;
  // One-time codes that say so only in their label or their shape.
  if (!doc.is_named(n, "input") || contains_any(hint, kOtherCodeWords) || contains_any(label_lc, kOtherCodeWords))
    return FieldClass::none;
  if (contains_any(label_lc, one_time_code_words())) return FieldClass::one_time_code;
  const std::string inputmode = text::ascii_lower(doc.attribute(n, "inputmode").value_or(""));
  const bool numeric = type == "number" || type == "tel" || inputmode == "numeric" ||
                       doc.attribute(n, "pattern").value_or("").find("[0-9]") != std::string_view::npos ||
                       doc.attribute(n, "pattern").value_or("").find("\\d") != std::string_view::npos;
  const std::size_t max_length = parse_length(doc.attribute(n, "maxlength"));
  if (max_length == 1 && form.boxes >= kMinCodeBoxes && form.boxes <= kMaxCodeBoxes && (numeric || type == "text"))
    return FieldClass::one_time_code;
  if (numeric && max_length >= kMinCodeLength && max_length <= kMaxCodeLength &&
      (contains(hint, "code") || contains(label_lc, "code") || contains(hint, "pin") || contains(label_lc, "pin")))
    return FieldClass::one_time_code;
  // The one field of a form that asks for a code ("Login code", "Enter Code"), or the one field of a form
  // that says a code is sent ("Send OTP"): a code sign-in step.
  const bool lone = form.in_form && form.fill_ins == 1 && !form.message && !form.password &&
                    (is_text_like(type) || type == "email");
  const bool asks_code = (has_word(hint, "code") || has_word(label_lc, "code")) &&
                         !contains_any(form.text_lc, kRedeemFormWords);
  if (lone && (asks_code || says_code_sent(form.text_lc))) return FieldClass::one_time_code;
  return FieldClass::none;
}

// The shape of every form that holds fill-in fields, keyed by the form (kNoNode: fields outside any form).
std::unordered_map<NodeId, FormShape> form_shapes(const Document& doc, const std::vector<NodeId>& owners) {
  std::unordered_map<NodeId, FormShape> out;
  static const html::Selector fields = html::Selector::must("input, textarea");
  fields.for_each_match(doc, [&](NodeId n) {
    if (!is_fill_in(doc, n)) return true;
    FormShape& f = out[owners[n]];
    f.in_form = owners[n] != html::kNoNode;
    ++f.fill_ins;
    if (doc.is_named(n, "textarea")) f.message = true;
    if (text::ascii_lower(doc.attribute(n, "type").value_or("")) == "password") f.password = true;
    if (parse_length(doc.attribute(n, "maxlength")) == 1) ++f.boxes;
    return true;
  });
  // The words of the short forms, which may be all that says what their one field is for.
  for (auto& [form, shape] : out) {
    if (form == html::kNoNode || shape.fill_ins != 1) continue;
    std::string text = visible_text(doc, form);
    for (NodeId d = form + 1; d < doc.subtree_end(form) && text.size() <= kMaxFormTextBytes; ++d) {
      if (!doc.is_element(d) || !doc.is_named(d, "input")) continue;
      const std::string type = text::ascii_lower(doc.attribute(d, "type").value_or(""));
      if (type == "submit" || type == "button") {
        text += ' ';
        text += doc.attribute(d, "value").value_or("");
      }
    }
    if (text.size() <= kMaxFormTextBytes) shape.text_lc = text::ascii_lower(text);
  }
  return out;
}

// The lower-cased text of the label of each labelled control: label[for] by id, else the label around it.
std::unordered_map<NodeId, std::string> control_labels(const Document& doc) {
  std::unordered_map<std::string, std::string> by_id;
  std::unordered_map<NodeId, std::string> out;
  static const html::Selector labels = html::Selector::must("label");
  std::size_t seen = 0;
  labels.for_each_match(doc, [&](NodeId n) {
    // A label wraps a word or two and its control; a huge one labels nothing a kit would show.
    if (doc.subtree_end(n) - n > kMaxLabelNodes) return ++seen < kMaxLabels;
    std::string text = text::ascii_lower(doc.text_content(n));
    if (auto target = doc.attribute(n, "for")) {
      by_id.emplace(std::string(*target), std::move(text));
    } else {
      for (NodeId d = n + 1; d < doc.subtree_end(n); ++d)
        if (doc.is_element(d) && doc.is_named(d, "input")) out.emplace(d, text);
    }
    return ++seen < kMaxLabels;
  });
  if (!by_id.empty()) {
    static const html::Selector with_id = html::Selector::must("input[id]");
    with_id.for_each_match(doc, [&](NodeId n) {
      if (auto it = by_id.find(std::string(*doc.attribute(n, "id"))); it != by_id.end()) out[n] = it->second;
      return true;
    });
  }
  return out;
}

// A password field in a form of at most this many fill-in fields and no message box: a sign-in, sign-up or
// account-details step (kits ask for a phone number and a name beside the password too). A page that shows every
// control of a style sheet (a CSS framework's test page) has its demo password field beside a message box or
// among many more.
constexpr std::size_t kMaxSignInShapeFields = 6;

// Counts the fields by class; answers whether a password field stands in a sign-in-shaped form (or among as
// few fields outside any form).
bool count_credential_fields(const Document& doc, SpoofAssessment& out) {
  static const html::Selector fields = html::Selector::must("input, textarea");
  const std::unordered_map<NodeId, std::string> labels = control_labels(doc);
  const std::vector<NodeId> owners = form_owners(doc);
  const std::unordered_map<NodeId, FormShape> shapes = form_shapes(doc, owners);
  const FormShape none;
  bool sign_in_shaped = false;
  fields.for_each_match(doc, [&](NodeId n) {
    auto label = labels.find(n);
    auto shape = shapes.find(owners[n]);
    const FormShape& form = shape == shapes.end() ? none : shape->second;
    switch (classify_field(doc, n, label == labels.end() ? std::string_view() : std::string_view(label->second),
                           form)) {
      case FieldClass::password:
        ++out.password_fields;
        sign_in_shaped = sign_in_shaped || (form.fill_ins <= kMaxSignInShapeFields && !form.message);
        break;
      case FieldClass::one_time_code: ++out.one_time_code_fields; break;
      case FieldClass::card: ++out.card_fields; break;
      case FieldClass::seed: ++out.seed_fields; break;
      case FieldClass::none: break;
    }
    return true;
  });
  return sign_in_shaped;
}

// The distinct hosts outside the page's site that sensitive forms post to, in document order, at most
// kMaxOffSiteFormHosts of them.
std::vector<std::string> off_site_form_hosts(const Document& doc, const std::optional<std::string>& page_domain) {
  static const html::Selector forms = html::Selector::must("form[action]");
  static const html::Selector sensitive =
      html::Selector::must("input[type=password], input[autocomplete*=cc-], input[autocomplete=one-time-code]");
  std::vector<std::string> hosts;
  std::unordered_set<std::string> seen;
  forms.for_each_match(doc, [&](NodeId form) {
    auto action = url::Url::parse(doc.attribute(form, "action").value_or(""));
    if (!action || !action->has_host() || action->host_serialized().empty()) return true;
    if (sensitive.select_first(doc, form) == html::kNoNode) return true;
    std::string host = text::ascii_lower(action->host_serialized());
    if (seen.contains(host)) return true;
    std::string domain = url::registrable_domain(host).value_or(host);
    if (page_domain && domain == *page_domain) return true;
    seen.insert(host);
    hosts.push_back(std::move(host));
    return hosts.size() < kMaxOffSiteFormHosts;
  });
  return hosts;
}

// The first kOffSiteHostsShown hosts, each cut to kOffSiteHostChars characters, then "…" when there are more.
std::string off_site_hosts_detail(const std::vector<std::string>& hosts) {
  std::string out;
  for (std::size_t i = 0; i < hosts.size() && i < kOffSiteHostsShown; ++i) {
    if (i) out += ", ";
    out += truncate_chars(hosts[i], kOffSiteHostChars);
  }
  if (hosts.size() > kOffSiteHostsShown) out += ", \u2026";
  return out;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

bool draws_on_canvas(const Document& doc) {
  static const html::Selector canvas = html::Selector::must("canvas");
  bool found = false;
  canvas.for_each_match(doc, [&](NodeId) {
    found = true;
    return false;
  });
  return found;
}


// The first step of a sign-in whose next step asks for the secret: a short form that asks who the visitor is
// (an e-mail address, a user name) and nothing secret, with a button that goes on. Read only on pages that
// show a brand not their own.
constexpr std::string_view kIdentifierWords[] = {"email", "e-mail", "user", "login", "account", "identifier"};
constexpr std::string_view kGoOnWords[] = {"next", "continue", "sign in", "log in", "login", "sign-in", "log-in",
                                           "verify", "proceed"};
constexpr std::size_t kMaxIdentifierForms = 5;
// Words of a sign-in, in the form or elsewhere on the page: a form whose button only says "Continue" is a
// newsletter's as often as a sign-in's, and is a sign-in's first step only on a page that speaks of signing in.
constexpr std::string_view kSignInWords[] = {
    "sign in",   "sign-in",  "signin",  "log in",    "log-in",       "login",       "log on",  "logon",
    "account",   "password", "anmelden", "einloggen", "connexion",   "se connecter", "iniciar sesión",
    "inloggen",  "logga in", "logg inn", "log ind",   "accedi",      "entrar",      "zaloguj", "konto",
    "compte",    "cuenta",   "passwort", "mot de passe", "contraseña", "senha"};

bool is_identifier_field(const Document& doc, NodeId n) {
  if (!doc.is_named(n, "input")) return false;
  std::string type = text::ascii_lower(doc.attribute(n, "type").value_or("text"));
  if (type == "email") return true;
  if (type != "text" && type != "tel") return false;
  std::string hint = text::ascii_lower(doc.attribute(n, "autocomplete").value_or(""));
  for (std::string_view a : {"name", "id", "placeholder", "aria-label"}) {
    hint += ' ';
    hint += text::ascii_lower(doc.attribute(n, a).value_or(""));
  }
  return contains_any(hint, kIdentifierWords);
}

// The form's captions go on to a sign-in: a go-on word other than "continue", or "continue" on a page that
// speaks of signing in.
bool goes_on_to_sign_in(std::string_view captions_lc, std::string_view page_text_lc) {
  for (std::string_view w : kGoOnWords)
    if (w != "continue" && contains(captions_lc, w)) return true;
  return contains(captions_lc, "continue") &&
         (contains_any(captions_lc, kSignInWords) || contains_any(page_text_lc, kSignInWords));
}

bool asks_sign_in_next(const Document& doc, std::string_view page_text_lc) {
  static const html::Selector forms = html::Selector::must("form");
  bool found = false;
  std::size_t seen = 0;
  forms.for_each_match(doc, [&](NodeId form) {
    std::size_t fill_ins = 0;
    bool identifier = false, message = false;
    std::string captions = element_visible_text(doc, form);
    for (NodeId d = form + 1; d < doc.subtree_end(form); ++d) {
      if (!doc.is_element(d)) continue;
      if (doc.is_named(d, "textarea")) message = true;
      if (doc.is_named(d, "input")) {
        std::string type = text::ascii_lower(doc.attribute(d, "type").value_or("text"));
        if (type == "submit" || type == "button") {
          captions += ' ';
          captions += doc.attribute(d, "value").value_or("");
        }
      }
      if (!is_fill_in(doc, d)) continue;
      ++fill_ins;
      identifier = identifier || is_identifier_field(doc, d);
    }
    std::string lc = text::to_lower_full(captions);
    found = identifier && !message && fill_ins <= kMaxSignInFields && lc.size() <= kMaxFormTextBytes &&
            goes_on_to_sign_in(lc, page_text_lc);
    return !found && ++seen < kMaxIdentifierForms;
  });
  return found;
}

// Hosts that serve files for any site (libraries, pictures, site builders' media): an icon from one of them
// says nothing about whose page it is.
constexpr std::string_view kSharedAssetDomains[] = {
    "jsdelivr.net",    "unpkg.com",         "cloudflare.com",     "googleapis.com",     "gstatic.com",
    "githubusercontent.com", "imgur.com",   "wikimedia.org",      "gravatar.com",       "cloudinary.com",
    "amazonaws.com",   "cloudfront.net",    "akamaized.net",      "website-files.com",  "wixstatic.com",
    "squarespace-cdn.com", "shopify.com",   "framerusercontent.com", "bootstrapcdn.com", "fontawesome.com",
    "icons8.com",      "flaticon.com",      "iconfinder.com",     "freepik.com",        "imgix.net",
    // Google's user-content hosts (lh3.googleusercontent.com, yt3.ggpht.com) serve any site's uploads.
    "googleusercontent.com", "ggpht.com"};

// A site name this long inside another site's name makes them one owner's ("fernleaf.io" and its CDN
// "fernleaf-cdn.net"); a shorter one is a common word.
constexpr std::size_t kMinSharedSiteName = 4;

// The name of a registrable domain: its first label without hyphens ("fernleafcdn" of "fernleaf-cdn.net").
std::string site_name(std::string_view site) {
  std::string out;
  for (char c : site.substr(0, site.find('.')))
    if (c != '-') out += c;
  return out;
}

// One site's whole name inside the other's: a site's own CDN or asset domain.
bool shares_site_name(std::string_view a, std::string_view b) {
  const std::string name_a = site_name(a), name_b = site_name(b);
  return (name_a.size() >= kMinSharedSiteName && contains(name_b, name_a)) ||
         (name_b.size() >= kMinSharedSiteName && contains(name_a, name_b));
}

// The site (registrable domain) that serves the page's icon, or its first logo image, when that is not the
// page's own site, nor a site whose name shares the page's (its own CDN), nor a host that serves files for
// any site: a copied sign-in page keeps showing the icon of the site it was copied from.
std::optional<std::string> foreign_icon_site(const Document& doc, std::string_view page_site) {
  static const html::Selector kIcons =
      html::Selector::must("link[rel~=icon][href], link[rel=apple-touch-icon][href], img[src]");
  std::optional<std::string> found;
  std::size_t seen = 0;
  kIcons.for_each_match(doc, [&](NodeId n) {
    const bool image = doc.is_named(n, "img");
    if (image) {
      std::string marks = text::ascii_lower(doc.attribute(n, "src").value_or("")) + ' ' +
                          text::ascii_lower(doc.attribute(n, "class").value_or("")) + ' ' +
                          text::ascii_lower(doc.attribute(n, "alt").value_or(""));
      if (!contains(marks, "logo")) return ++seen < kMaxIdentifierForms * 4;
    }
    std::string address(text::trim_white_space(doc.attribute(n, image ? "src" : "href").value_or("")));
    if (address.starts_with("//")) address.insert(0, "https:");
    auto u = url::Url::parse(address);
    if (!u || (u->protocol() != "https:" && u->protocol() != "http:")) return ++seen < kMaxIdentifierForms * 4;
    std::string host = normalize_host(u->hostname());
    std::string site = url::registrable_domain(host).value_or(host);
    bool shared = site == page_site || shares_site_name(site, page_site);
    for (std::string_view d : kSharedAssetDomains) shared = shared || host_on_domain(host, d);
    if (!shared) {
      found = site;
      return false;
    }
    return ++seen < kMaxIdentifierForms * 4;
  });
  return found;
}
// A site names itself by its domain when a word of at least this many letters of its own name (title, first
// headings, site-name tags, logos) begins the domain's name ("Harbour" of harbourcafe.help).
constexpr std::size_t kMinSelfNameWord = 4;

// Whether the page's own name names the site of `registrable`: the domain's name (without hyphens) is inside
// the name written without spaces, or begins with one of its words.
bool names_itself_by(const Document& doc, std::string_view registrable) {
  const std::string name = site_name(registrable);
  if (name.size() < kMinSelfNameWord) return false;
  const std::string own = brand_claim_texts(doc, registrable).own.claims;  // lower-cased
  std::string compact, word;
  bool found = false;
  auto end_word = [&] {
    if (word.size() >= kMinSelfNameWord && name.starts_with(word)) found = true;
    word.clear();
  };
  for (char c : own) {
    if (std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
      compact += c;
      word += c;
    } else {
      end_word();
    }
  }
  end_word();
  return found || contains(compact, name);
}

// A combo whose brand token is a common noun standing as a whole label of the host ("booking." of
// booking.harbourcafe.help) on a site the page names itself by: the site's own booking page, not the brand's
// name inside an unrelated address. A page that shows that brand itself (`shown`: claimed, or its mark) keeps it.
bool combo_is_own_word(const SpoofHost& host, const Document& doc, const BrandRecord* shown) {
  if (!host.combo || host.combo->place != ComboPlace::in_subdomain || !host.registrable_domain) return false;
  if (shown && shown->key == host.combo->brand->key) return false;
  const std::string_view domain = *host.registrable_domain;
  std::string_view rest = host.host;
  if (rest.size() <= domain.size() + 1) return false;
  rest = rest.substr(0, rest.size() - domain.size() - 1);
  bool whole_label = false;
  for (std::size_t start = 0; start <= rest.size();) {
    std::size_t dot = std::min(rest.find('.', start), rest.size());
    const std::string_view label = rest.substr(start, dot - start);
    for (std::string_view token : host.combo->brand->host_tokens)
      if (label == token && std::ranges::find(common_noun_host_tokens(), token) != common_noun_host_tokens().end())
        whole_label = true;
    start = dot + 1;
  }
  return whole_label && names_itself_by(doc, domain);
}

}  // namespace

SpoofAssessment assess_impersonation(std::string_view url, const Document& doc, std::string_view html_lc,
                                     std::string_view text_lc, uint32_t word_count, bool partial,
                                     std::span<const RenderedText> rendered) {
  SpoofAssessment out;

  // 1. The address.
  SpoofHost host = analyze_spoof_host(url);
  const bool on_free_hosting = host.free_hosting_suffix.has_value() || host.builder.has_value();

  // 2. Credential fields.
  const bool sign_in_shaped_password = count_credential_fields(doc, out);
  const bool with_credentials =
      out.password_fields > 0 || out.one_time_code_fields > 0 || out.card_fields > 0 || out.seed_fields > 0;

  // 3. Sensitive forms that post to another site.
  const std::vector<std::string> off_site = off_site_form_hosts(doc, host.registrable_domain);
  out.cross_origin_forms = static_cast<uint32_t>(off_site.size());

  // 4. The brand the page claims to be; a page on any brand's own domain claims nothing.
  const BrandRecord* claimed = nullptr;
  const std::string_view page_site =
      host.registrable_domain ? std::string_view(*host.registrable_domain) : std::string_view(host.host);
  if (!host.host.empty() && !host.official_brand) claimed = claimed_brand(doc, page_site, rendered);
  // A tenant may name the service that hosts it ("Powered by Okta"); any other brand it claims is claimed
  // on an address that brand does not own.
  if (claimed && claimed == host.tenant_of) claimed = nullptr;
  // A sign-in page that names no brand in words may still show one as a picture: its logo's alt text or
  // file name, or its icon's.
  std::optional<BrandMark> mark;
  if (!host.host.empty() && !host.official_brand && !claimed && out.password_fields > 0)
    mark = brand_mark_above_password(doc, page_site);
  if (combo_is_own_word(host, doc, claimed ? claimed : mark ? mark->brand : nullptr)) host.combo.reset();

  // 5 to 7. Scam machinery.
  const ExfilPattern* exfil = nullptr;
  for (const ExfilPattern& p : exfil_patterns()) {
    if (contains(html_lc, p.needle)) {
      exfil = &p;
      break;
    }
  }
  out.captcha_any = contains_any(html_lc, captcha_patterns());
  out.clickfix_any = contains_any(text_lc, run_dialog_phrases()) && contains_any(text_lc, paste_phrases()) &&
                     contains_any(text_lc, verification_phrases());

  // 8. Signals and level.
  uint8_t level = 0;
  auto raise = [&](uint8_t to) { level = std::max(level, to); };
  auto signal = [&](std::string_view id, std::string label, std::string detail, int32_t weight) {
    out.signals.push_back(EvidenceItem{std::move(label), std::move(detail), id, EvidenceCategory::impersonation,
                                       category_display_name(EvidenceCategory::impersonation), std::nullopt,
                                       weight});
  };

  if (with_credentials) {
    std::vector<std::string_view> kinds;
    if (out.password_fields) kinds.push_back(base::ui_text("password"));
    if (out.one_time_code_fields) kinds.push_back(base::ui_text("one-time code"));
    if (out.card_fields) kinds.push_back(base::ui_text("card details"));
    if (out.seed_fields) kinds.push_back(base::ui_text("wallet recovery phrase"));
    signal("credential_fields", base::fill_placeholders(base::ui_text("Asks for a {0}"), {join(kinds, ", ")}), std::string(base::ui_text("Form fields on this page")), 5);
  }
  if (host.lookalike) {
    const LookalikeFinding& l = *host.lookalike;
    const bool country = l.kind == LookalikeKind::country_domain;
    signal("lookalike_domain", base::fill_placeholders(base::ui_text("Address imitates {0}"), {l.brand->name}),
           fmt::format("{} looks like {}: {}", host.display_host, l.brand->domains.front(), lookalike_kind_text(l.kind)),
           country ? 15 : 40);
    level = with_credentials && !country ? 2 : 1;
  }
  if (claimed) {
    out.brand_mismatch_any = true;
    signal("brand_mismatch", base::fill_placeholders(base::ui_text("Presents itself as {0}"), {claimed->name}),
           fmt::format("{} is not one of {}'s domains", host.display_host, claimed->name), with_credentials ? 25 : 8);
    if (with_credentials) {
      const bool same_combo = host.combo && host.combo->brand->key == claimed->key;
      raise(on_free_hosting || same_combo || host.lookalike ? 2 : 1);
    }
  }
  if (mark) {
    signal("brand_mark", base::fill_placeholders(base::ui_text("Shows the {0} mark beside a password field"), {mark->brand->name}),
           fmt::format("{} names {} (\"{}\"); {} is not one of its domains", mark_source_text(mark->source),
                       mark->brand->name, mark->shown, host.display_host),
           25);
    const bool same_combo = host.combo && host.combo->brand->key == mark->brand->key;
    raise(on_free_hosting || same_combo || host.lookalike ? 2 : 1);
  }
  if (host.combo) {
    out.combo_any = true;
    signal("combo_domain", base::fill_placeholders(base::ui_text("{0} name inside an unrelated address"), {host.combo->brand->name}),
           fmt::format("\"{}\" in {} of {}", host.combo->brand->host_tokens.front(), combo_place_text(host.combo->place),
                       host.display_host),
           20);
    if (with_credentials) raise(1);
  }
  if (with_credentials && on_free_hosting) {
    std::string where;
    if (host.builder) {
      where = std::string(*host.builder);
    } else {
      std::string_view suffix = *host.free_hosting_suffix;
      while (suffix.starts_with('.')) suffix.remove_prefix(1);
      where = std::string(suffix);
    }
    signal("free_host_login", std::string(base::ui_text("Asks for sign-in details on free hosting")),
           fmt::format("{} is on {}", host.display_host, where), 15);
    if (!host.risky_words.empty()) raise(1);
  }
  if (!host.risky_words.empty() && (host.combo || on_free_hosting))
    signal("risky_subdomain", std::string(base::ui_text("Address uses account-security words")), join(host.risky_words, ", "), 10);
  if (exfil) {
    out.exfil_any = true;
    signal("exfil", base::fill_placeholders(base::ui_text("Sends form data to {0}"), {exfil->description}),
           std::string(base::ui_text("Phishing kits deliver stolen details this way")), 45);
    raise(with_credentials ? 2 : 1);
  }
  if (!off_site.empty()) {
    signal("cross_origin_form", std::string(base::ui_text("Sign-in form submits to another site")), off_site_hosts_detail(off_site), 10);
  }
  if (out.seed_fields > 0) {
    signal("seed_phrase", std::string(base::ui_text("Asks for a wallet recovery phrase")), std::string(base::ui_text("No real wallet asks for it on a web page")), 25);
    raise(1);
  }
  if (word_count < kCaptchaGateMaxWords && out.captcha_any && on_free_hosting) {
    signal("captcha_gate", std::string(base::ui_text("CAPTCHA in front of an almost empty page")), fmt::format("{} words of text", word_count), 10);
    // Countless genuine forms sit behind a CAPTCHA, on free hosting too: it holds a page only beside a brand
    // the page shows or account-security words in its address.
    if (claimed || mark || host.combo || host.lookalike || !host.risky_words.empty()) raise(1);
  }
  // A brand shown on the first step of its sign-in: the secret is asked for on the next page.
  // "Acme Reviews for Shopify" names a product that works with the brand, whose own sign-in it is.
  const bool next_step = !with_credentials && claimed && asks_sign_in_next(doc, text_lc) &&
                         !named_only_as_partner(doc, page_site, *claimed);
  if (next_step) {
    signal("sign_in_next_step", base::fill_placeholders(base::ui_text("Leads on to a {0} sign-in"), {claimed->name}),
           std::string(base::ui_text("Asks who you are first, or tells you to sign in to your account")), 15);
    raise(1);
  }
  // A sign-in page that names no brand we know but shows another site's icon: a copy of that site's page.
  // A demo password field among a test page's many controls is no sign-in form, whatever icon it shows.
  const bool demo_password_only = out.password_fields > 0 && !sign_in_shaped_password;
  if (with_credentials && !demo_password_only && !claimed && !host.official_brand && !host.host.empty()) {
    const std::string page_site = host.registrable_domain ? *host.registrable_domain : host.host;
    if (auto site = foreign_icon_site(doc, page_site)) {
      signal("foreign_site_icon", std::string(base::ui_text("Shows another site's icon beside its sign-in form")),
             std::string(*site), 15);
      raise(1);
    }
  }
  // A page that shows a brand but no field it could be read for, and draws on a canvas, may draw its form
  // there: said, not counted.
  if (!with_credentials && (claimed || host.combo || host.lookalike) && draws_on_canvas(doc)) {
    signal("unreadable_form", std::string(base::ui_text("Sign-in form could not be read")), std::string(base::ui_text("The page draws on a canvas, where no field can be read")),
           0);
  }
  // A sign-in page that could not be captured whole may hide what would give it away in the missing part:
  // one that also shows a brand on an address not its own is held as if it had.
  if (partial && with_credentials && !host.official_brand) {
    signal("partial_sign_in", std::string(base::ui_text("Sign-in page too large to check whole")), std::string(base::ui_text("Part of this page was left out of its check")),
           10);
    if (claimed || host.combo || host.lookalike) raise(2);
  }
  if (out.clickfix_any) {
    signal("clickfix", std::string(base::ui_text("Fake CAPTCHA asks you to paste and run a command")),
           std::string(base::ui_text("Mentions the Run dialog, pasting and verification")), 60);
    level = 2;
  }

  // 9. The brand shown.
  if (host.lookalike) {
    out.brand = std::string(host.lookalike->brand->name);
  } else if ((with_credentials || next_step) && claimed) {
    out.brand = std::string(claimed->name);
  } else if (mark) {
    out.brand = std::string(mark->brand->name);
  } else if (with_credentials && host.combo) {
    out.brand = std::string(host.combo->brand->name);
  }

  // 10. Score and label.
  std::stable_sort(out.signals.begin(), out.signals.end(),
                   [](const EvidenceItem& a, const EvidenceItem& b) { return a.weight > b.weight; });
  int64_t sum = 0;
  for (const EvidenceItem& s : out.signals) sum += s.weight;
  const uint8_t f = out.signals.empty() ? 0 : weight_to_score(sum);
  out.level = level;
  if (level == 2) {
    out.label = kLikelySpoofLabel;
    out.score = kLikelySpoofScore;
  } else if (level == 1) {
    out.label = kPossibleSpoofLabel;
    out.score = std::min(std::max(f, kPossibleSpoofMinScore), kPossibleSpoofMaxScore);
  } else {
    out.label = kNoSpoofLabel;
    out.score = std::min(f, kNoSpoofMaxScore);
  }
  out.warn = level == 2;

  out.risky_words_n = static_cast<uint32_t>(host.risky_words.size());
  out.lookalike_rank = host.lookalike ? lookalike_rank(host.lookalike->kind) : 0;
  out.free_host_any = host.free_hosting_suffix.has_value();
  out.builder_host_any = host.builder.has_value();
  return out;
}

}  // namespace quorvel::analysis
