#include "analysis/impersonation/brand_claims.h"

#include <algorithm>
#include <cctype>

#include "analysis/core/text_helpers.h"
#include "analysis/impersonation/spoof_host.h"
#include "html/selector.h"
#include "text/confusable.h"
#include "text/unicode.h"
#include "text/utf8.h"
#include "url/site.h"

namespace quorvel::analysis {

using html::Document;
using html::NodeId;

namespace {

constexpr std::size_t kLogoAncestorLevels = 3;   // parent, grandparent, great-grandparent
constexpr std::size_t kBadgeAncestorLevels = 4;  // the four nearest ancestors

// The document's first HTML title element, wherever the parser put it: a malformed head (a stray element
// before the title, say) moves the title into the body, and it still names the page.
NodeId first_title(const Document& doc) {
  for (NodeId n = 0; n < doc.size(); ++n)
    if (doc.is_element(n) && doc.ns(n) == html::Namespace::html && doc.is_named(n, "title")) return n;
  return html::kNoNode;
}
const html::Selector& h1_selector() {
  static const html::Selector s = html::Selector::must("h1");
  return s;
}
const html::Selector& form_selector() {
  static const html::Selector s = html::Selector::must("form");
  return s;
}
const html::Selector& logo_selector() {
  static const html::Selector s = html::Selector::must("img[alt], [aria-label], svg title");
  return s;
}
const html::Selector& logo_image_selector() {
  static const html::Selector s = html::Selector::must("img[src]");
  return s;
}
const html::Selector& text_logo_selector() {
  static const html::Selector s =
      html::Selector::must("header [class*=logo], header [id*=logo], nav [class*=logo], nav [id*=logo]");
  return s;
}
const html::Selector* meta_selectors() {
  static const html::Selector s[] = {
      html::Selector::must("meta[property='og:site_name']"),
      html::Selector::must("meta[name='application-name']"),
      html::Selector::must("meta[property='og:title']"),
  };
  return s;
}

std::string lower_attr(const Document& doc, NodeId n, std::string_view name) {
  auto v = doc.attribute(n, name);
  return v ? text::ascii_lower(*v) : std::string();
}

bool attr_contains(const Document& doc, NodeId n, std::string_view name, std::string_view needle) {
  return lower_attr(doc, n, name).find(needle) != std::string::npos;
}

bool is_logo_marked(const Document& doc, NodeId n) {
  for (std::string_view a : {"class", "id", "src", "alt"})
    if (attr_contains(doc, n, a, "logo")) return true;
  NodeId p = doc.parent(n);
  for (std::size_t level = 0; level < kLogoAncestorLevels && p != html::kNoNode && doc.is_element(p); ++level) {
    if (attr_contains(doc, p, "class", "logo") || attr_contains(doc, p, "id", "logo")) return true;
    p = doc.parent(p);
  }
  return false;
}

bool is_payment_badge(const Document& doc, NodeId n) {
  std::string id = lower_attr(doc, n, "id");
  return id.starts_with("pi-") || id.find("payment") != std::string::npos ||
         attr_contains(doc, n, "class", "payment");
}

bool near_payment_badge(const Document& doc, NodeId n) {
  NodeId e = n;
  for (std::size_t level = 0; level <= kBadgeAncestorLevels && e != html::kNoNode && doc.is_element(e); ++level) {
    if (is_payment_badge(doc, e)) return true;
    e = doc.parent(e);
  }
  return false;
}

// An absolute address with a host on another site than the page's.
bool address_elsewhere(std::string_view href, std::string_view page_site) {
  auto u = url::Url::parse(href);
  if (!u || !u->has_host() || u->host_serialized().empty()) return false;
  std::string host = normalize_host(u->host_serialized());
  std::string site = url::registrable_domain(host).value_or(host);
  return site != page_site;
}

bool links_away(const Document& doc, NodeId n, std::string_view page_site, bool from_self = false) {
  NodeId a = from_self ? n : doc.parent(n);
  while (a != html::kNoNode && !(doc.is_element(a) && doc.is_named(a, "a"))) a = doc.parent(a);
  if (a == html::kNoNode) return false;
  auto href = doc.attribute(a, "href");
  return href && address_elsewhere(*href, page_site);
}

bool has_ancestor_named(const Document& doc, NodeId n, std::initializer_list<std::string_view> names) {
  for (NodeId p = doc.parent(n); p != html::kNoNode; p = doc.parent(p)) {
    if (!doc.is_element(p)) continue;
    for (std::string_view name : names)
      if (doc.is_named(p, name)) return true;
  }
  return false;
}

// The last path segment of an image address without its extension: "/img/PayPal-logo.svg?v=2" gives
// "PayPal-logo". Data addresses have none.
std::string_view image_file_name(std::string_view src) {
  if (src.starts_with("data:")) return {};
  src = src.substr(0, src.find_first_of("?#"));
  if (std::size_t slash = src.find_last_of('/'); slash != std::string_view::npos) src.remove_prefix(slash + 1);
  if (std::size_t dot = src.find_last_of('.'); dot != std::string_view::npos) src = src.substr(0, dot);
  return src;
}

// The pieces of a logo's file name between non-alphanumeric characters, lower-cased: "2000px-Netflix_logo"
// gives "2000px", "netflix" and "logo". At most kLogoFileTokens are kept for the page.
void add_file_name_tokens(std::string_view file, std::vector<std::string>& out) {
  std::string token;
  auto flush = [&] {
    if (token.size() >= kMinLogoFileToken && out.size() < kLogoFileTokens) out.push_back(token);
    token.clear();
  };
  for (char c : file) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      token += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      flush();
    }
  }
  flush();
}

// The text before a mention ends with a preposition once trailing spaces and no-break spaces are removed.
struct Preposition {
  std::string word;
  bool english = false;
};

// The prepositions as written and as each fold reads them: the folded texts a mention is counted in read
// "med" as "rned".
const std::vector<Preposition>& folded_prepositions() {
  static const std::vector<Preposition> words = [] {
    std::vector<Preposition> out;
    for (std::string_view p : claim_prepositions()) {
      std::string_view word = p.substr(0, p.find(' '));
      const bool english = word == "with" || word == "via" || word == "using" || word == "through";
      std::vector<std::string> forms = {std::string(word)};
      for (Fold fold : {Fold::lower_first, Fold::as_written}) forms.push_back(fold_claim_text(word, fold));
      for (std::string& form : forms)
        if (!form.empty() && std::ranges::none_of(out, [&](const Preposition& q) { return q.word == form; }))
          out.push_back(Preposition{std::move(form), english});
    }
    return out;
  }();
  return words;
}

bool after_preposition(std::string_view before) {
  while (true) {
    if (before.ends_with(' ')) {
      before.remove_suffix(1);
    } else if (before.ends_with("\u00a0")) {
      before.remove_suffix(2);
    } else {
      break;
    }
  }
  for (const Preposition& p : folded_prepositions()) {
    if (!before.ends_with(p.word)) continue;
    // The English words are read as the end of the text before; the other languages' short ones only as a
    // word of their own: "z" is Polish's "with", not the end of "quiz".
    const std::size_t at = before.size() - p.word.size();
    const auto c = at == 0 ? ' ' : static_cast<unsigned char>(before[at - 1]);
    if (p.english || (!std::isalnum(c) && c < 0x80)) return true;
  }
  return false;
}

bool is_heading(const Document& doc, NodeId n) {
  if (!doc.is_element(n) || doc.ns(n) != html::Namespace::html) return false;
  std::string_view name = doc.local_name(n);
  return (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') || name == "legend";
}

bool is_fill_in_field(const Document& doc, NodeId n) {
  if (!doc.is_element(n)) return false;
  if (doc.is_named(n, "textarea") || doc.is_named(n, "select")) return true;
  if (!doc.is_named(n, "input")) return false;
  std::string type = text::ascii_lower(doc.attribute(n, "type").value_or("text"));
  return type != "hidden" && type != "submit" && type != "button" && type != "image" && type != "reset";
}

// Where a sign-in form names what it signs in to: the first heading inside it, or else the last heading
// before it inside its parent (a card with a heading above the form), looked for among kFormContextNodes
// nodes; and the images that stand alone before its first field, inside it or above it in its parent.
struct FormContext {
  NodeId heading = html::kNoNode;
  std::vector<NodeId> images;
};

// An image alone in its parent element: a brand mark, not a row of card or partner icons.
bool is_solitary_image(const Document& doc, NodeId img) {
  NodeId p = doc.parent(img);
  if (p == html::kNoNode) return false;
  std::size_t images = 0;
  for (NodeId c = doc.first_child(p); c != html::kNoNode; c = doc.next_sibling(c))
    if (doc.is_element(c) && (doc.is_named(c, "img") || doc.is_named(c, "svg"))) ++images;
  return images == 1;
}

FormContext form_context(const Document& doc, NodeId form) {
  FormContext out;
  const NodeId end = std::min<NodeId>(doc.subtree_end(form), form + static_cast<NodeId>(kFormContextNodes));
  bool before_fields = true;
  for (NodeId n = form + 1; n < end; ++n) {
    if (is_fill_in_field(doc, n)) before_fields = false;
    if (out.heading == html::kNoNode && is_heading(doc, n)) out.heading = n;
    if (before_fields && doc.is_element(n) && doc.is_named(n, "img") && out.images.size() < kFormContextImages)
      out.images.push_back(n);
  }
  NodeId parent = doc.parent(form);
  if (parent == html::kNoNode || !doc.is_element(parent) || doc.is_named(parent, "body")) return out;
  const NodeId start = form - std::min<NodeId>(form - parent, static_cast<NodeId>(kFormContextNodes));
  for (NodeId n = form; n-- > start + 1;) {
    if (out.heading == html::kNoNode && is_heading(doc, n)) out.heading = n;
    if (doc.is_element(n) && doc.is_named(n, "img") && out.images.size() < kFormContextImages) out.images.push_back(n);
  }
  // A card often wraps the form in a box of its own, below the box of its heading: without a heading in
  // the form's parent, the last one before it in the card (the parent's parent) names it.
  NodeId card = doc.parent(parent);
  if (out.heading != html::kNoNode || card == html::kNoNode || !doc.is_element(card) || doc.is_named(card, "body"))
    return out;
  const NodeId card_start = start - std::min<NodeId>(start - card, static_cast<NodeId>(kFormContextNodes));
  for (NodeId n = start + 1; n-- > card_start + 1;)
    if (is_heading(doc, n)) {
      out.heading = n;
      break;
    }
  return out;
}

}  // namespace

namespace {

// Every word of the brand table, row after row, as each fold spells it (generated at build time by
// quorvel-brand-folds from the same table).
constexpr std::array<std::string_view, kFolds> kBrandWordFolds[] = {
#include "analysis/impersonation/brand_folds.inc"
};

// Where each row's words begin in kBrandWordFolds; empty where the generated table does not match the brand
// table word for word, and the words are then folded here.
struct BrandWordFolds {
  std::vector<std::size_t> row_start;
  std::vector<std::array<std::string, kFolds>> folded;  // only without the generated table
};

const BrandWordFolds& brand_word_folds() {
  static const BrandWordFolds folds = [] {
    BrandWordFolds out;
    std::size_t words = 0;
    for (const BrandRecord& brand : brand_table()) {
      out.row_start.push_back(words);
      words += brand.words.size();
    }
    if (words == std::size(kBrandWordFolds)) return out;
    for (const BrandRecord& brand : brand_table())
      for (std::string_view w : brand.words)
        out.folded.push_back({fold_claim_text(w, Fold::lower_first), fold_claim_text(w, Fold::as_written)});
    return out;
  }();
  return folds;
}

}  // namespace

std::string_view folded_brand_word(std::size_t row, std::size_t i, Fold fold) {
  const BrandWordFolds& folds = brand_word_folds();
  const std::size_t at = folds.row_start[row] + i, f = static_cast<std::size_t>(fold);
  return folds.folded.empty() ? kBrandWordFolds[at][f] : std::string_view(folds.folded[at][f]);
}

namespace {

// The text a script gives the document as its title (`document.title = "..."`), its escapes decoded; for a
// page whose title element is missing or empty.
constexpr std::size_t kMaxTitleScripts = 50;
constexpr std::size_t kMaxScriptTitleBytes = 300;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A JavaScript string literal's body with its \uXXXX, \u{...} and \xXX escapes read.
std::string decode_script_string(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out += body[i];
      continue;
    }
    char e = body[++i];
    std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 0;
    bool braced = e == 'u' && i + 1 < body.size() && body[i + 1] == '{';
    if (digits == 0) {
      out += e;
      continue;
    }
    std::size_t at = i + 1 + (braced ? 1 : 0);
    char32_t cp = 0;
    std::size_t n = 0;
    while (at < body.size() && (braced ? body[at] != '}' : n < digits) && hex_value(body[at]) >= 0 && n < 6) {
      cp = cp * 16 + static_cast<char32_t>(hex_value(body[at]));
      ++at;
      ++n;
    }
    if (n == 0 || (!braced && n < digits)) {
      out += e;
      continue;
    }
    if (braced && at < body.size() && body[at] == '}') ++at;
    text::append_utf8(out, cp);
    i = at - 1;
  }
  return out;
}

std::string script_title(const Document& doc) {
  static const html::Selector kScripts = html::Selector::must("script");
  std::string found;
  std::size_t seen = 0;
  kScripts.for_each_match(doc, [&](NodeId n) {
    if (doc.attribute(n, "src")) return ++seen < kMaxTitleScripts;
    std::string code;
    doc.append_text_content(n, code);
    for (std::size_t at = code.find("document.title"); at != std::string::npos; at = code.find("document.title", at + 1)) {
      std::size_t i = at + 14;
      while (i < code.size() && (code[i] == ' ' || code[i] == '\t')) ++i;
      if (i >= code.size() || code[i] != '=' || (i + 1 < code.size() && code[i + 1] == '=')) continue;
      ++i;
      while (i < code.size() && (code[i] == ' ' || code[i] == '\t')) ++i;
      if (i >= code.size() || (code[i] != '"' && code[i] != '\'' && code[i] != '`')) continue;
      const char quote = code[i];
      std::size_t end = i + 1;
      while (end < code.size() && code[end] != quote && end - i <= kMaxScriptTitleBytes) end += code[end] == '\\' ? 2 : 1;
      if (end >= code.size() || code[end] != quote) continue;
      found = decode_script_string(std::string_view(code).substr(i + 1, end - i - 1));
      return false;
    }
    return ++seen < kMaxTitleScripts;
  });
  return found;
}

// The brand whose compact name is one of `tokens` (pieces of a file name), first in table order.
const BrandRecord* brand_of_file_tokens(const std::vector<std::string>& tokens) {
  for (const BrandRecord& brand : brand_table())
    for (const std::string& token : tokens)
      if (std::find(brand.host_tokens.begin(), brand.host_tokens.end(), token) != brand.host_tokens.end()) return &brand;
  return nullptr;
}

// The brand an image's alt text names (a mention that counts, "with PayPal" does not), first in table order.
const BrandRecord* brand_of_alt(std::string_view alt) {
  if (alt.empty()) return nullptr;
  const std::string lower = text::to_lower_full(alt);
  for (const BrandRecord& brand : brand_table())
    for (std::string_view w : brand.words)
      if (count_brand_mentions(lower, w) > 0) return &brand;
  return nullptr;
}

// The file name of the first url(...) in an inline style.
std::string_view background_file(std::string_view style) {
  std::size_t at = style.find("url(");
  if (at == std::string_view::npos) return {};
  std::string_view rest = style.substr(at + 4);
  rest = rest.substr(0, rest.find(')'));
  rest = text::trim_white_space(rest);
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) rest.remove_prefix(1);
  if (!rest.empty() && (rest.back() == '"' || rest.back() == '\'')) rest.remove_suffix(1);
  return image_file_name(rest);
}

// A link that leads nowhere but the page's own front page ("/", or its site's root): a logo's link home.
bool links_home(const Document& doc, NodeId a, std::string_view page_site) {
  std::string href(text::trim_white_space(doc.attribute(a, "href").value_or("")));
  if (href.empty() || href == "/" || href == "#" || href == "./") return true;
  auto u = url::Url::parse(href);
  if (!u || !u->has_host() || (u->pathname() != "/" && !u->pathname().empty())) return false;
  std::string host = normalize_host(u->host_serialized());
  return url::registrable_domain(host).value_or(host) == page_site;
}

// The first password field of the document, or kNoNode.
NodeId first_password_field(const Document& doc) {
  static const html::Selector inputs = html::Selector::must("input");
  NodeId found = html::kNoNode;
  inputs.for_each_match(doc, [&](NodeId n) {
    if (text::ascii_lower(doc.attribute(n, "type").value_or("")) != "password" &&
        !attr_contains(doc, n, "autocomplete", "current-password"))
      return true;
    found = n;
    return false;
  });
  return found;
}

// A picture that may be the page's own mark: no payment badge, alone in its parent (not one of a row of
// icons), in no button, label or figure, and in no link but one to the page's front page (a sign-in-with
// button or a partner's logo is a link elsewhere).
bool may_be_own_mark(const Document& doc, NodeId n, std::string_view page_site) {
  if (near_payment_badge(doc, n) || has_ancestor_named(doc, n, {"button", "label", "figure"})) return false;
  for (NodeId p = doc.parent(n); p != html::kNoNode; p = doc.parent(p))
    if (doc.is_element(p) && doc.is_named(p, "a")) return links_home(doc, p, page_site);
  return true;
}

}  // namespace

std::string_view mark_source_text(MarkSource source) {
  switch (source) {
    case MarkSource::alt_text: return "the alt text of its logo";
    case MarkSource::logo_file: return "the file name of its logo";
    case MarkSource::icon_file: return "the file name of its icon";
  }
  return "";
}

std::optional<BrandMark> brand_mark_above_password(const Document& doc, std::string_view page_site) {
  static const html::Selector kImages = html::Selector::must("img");
  static const html::Selector kBackgrounds = html::Selector::must("[class*=logo][style], [id*=logo][style]");
  static const html::Selector kIcons = html::Selector::must("link[rel~=icon][href]");
  const NodeId password = first_password_field(doc);
  if (password == html::kNoNode) return std::nullopt;
  std::optional<BrandMark> found;
  auto from_file = [&](std::string_view file, MarkSource source) {
    std::vector<std::string> tokens;
    add_file_name_tokens(file, tokens);
    if (const BrandRecord* b = brand_of_file_tokens(tokens))
      found = BrandMark{b, source, truncate_chars(file, kMarkShownChars)};
  };
  std::size_t seen = 0;
  kImages.for_each_match(doc, [&](NodeId n) {
    if (n > password || seen++ >= kMarkImages) return false;
    if (!is_solitary_image(doc, n) || !may_be_own_mark(doc, n, page_site)) return true;
    std::string_view alt = doc.attribute(n, "alt").value_or("");
    if (const BrandRecord* b = brand_of_alt(alt)) {
      found = BrandMark{b, MarkSource::alt_text, truncate_chars(alt, kMarkShownChars)};
    } else {
      from_file(image_file_name(doc.attribute(n, "src").value_or("")), MarkSource::logo_file);
    }
    return !found;
  });
  if (found) return found;
  seen = 0;
  kBackgrounds.for_each_match(doc, [&](NodeId n) {
    if (n > password || seen++ >= kMarkImages) return false;
    if (may_be_own_mark(doc, n, page_site))
      from_file(background_file(doc.attribute(n, "style").value_or("")), MarkSource::logo_file);
    return !found;
  });
  if (found) return found;
  seen = 0;
  kIcons.for_each_match(doc, [&](NodeId n) {
    from_file(image_file_name(doc.attribute(n, "href").value_or("")), MarkSource::icon_file);
    return !found && ++seen < kMarkIcons;
  });
  return found;
}

std::string element_visible_text(const Document& doc, NodeId element) {
  return visible_text(doc, element);
}

namespace {

bool names_an_account(std::string_view word) {
  return std::ranges::find(account_words(), word) != account_words().end();
}

}  // namespace

std::size_t count_brand_mentions(std::string_view s, std::string_view word) {
  if (word.empty()) return 0;
  // Asked at the first mention only: most words of the brand table are on no page.
  std::optional<bool> account;
  std::size_t count = 0;
  for (std::size_t at = find_bytes(s, word); at != std::string_view::npos; at = find_bytes(s, word, at + word.size())) {
    if (at > 0 && text::is_letter_or_digit(text::decode_utf8_before(s, at).cp)) continue;
    std::size_t end = at + word.size();
    if (end < s.size() && text::is_letter_or_digit(text::decode_utf8(s, end).cp)) continue;
    if (!account) account = names_an_account(word);
    if (!*account && after_preposition(s.substr(0, at))) continue;
    ++count;
  }
  return count;
}

std::vector<NodeId> scan_brand_logos(const Document& doc, std::string_view page_site) {
  std::vector<NodeId> out;
  std::size_t seen = 0;
  logo_selector().for_each_match(doc, [&](NodeId n) {
    if (seen++ >= kMaxLogoCandidates) return false;
    if (is_logo_marked(doc, n) && !near_payment_badge(doc, n) && !links_away(doc, n, page_site)) out.push_back(n);
    return true;
  });
  return out;
}

namespace {

// The texts of one way of reading a page's claims, as written and folded, and the logo file-name pieces.
ClaimTexts read_texts(std::string_view claims, std::string_view forms, std::vector<std::string> logo_tokens,
                      std::string_view drawn) {
  ClaimTexts out;
  for (std::size_t f = 0; f < kFolds; ++f) {
    out.claims_folded[f] = fold_claim_text(claims, static_cast<Fold>(f));
    out.forms_folded[f] = fold_claim_text(forms, static_cast<Fold>(f));
    if (!drawn.empty()) out.rendered_folded[f] = fold_claim_text(drawn, static_cast<Fold>(f));
  }
  out.claims = text::to_lower_full(claims);
  out.forms = text::to_lower_full(forms);
  out.rendered = text::to_lower_full(drawn);
  out.logo_tokens = std::move(logo_tokens);
  return out;
}

// The best-mentioned brand of one reading: the qualifying brand of the highest score, the later row on a tie.
const BrandRecord* best_mentioned(const ClaimTexts& texts) {
  const BrandRecord* best = nullptr;
  std::size_t best_score = 0;
  const auto brands = brand_table();
  // The folds that leave a text as it is written (most pages' texts): a word the fold leaves alone is
  // found there as often as in the text as written, so it is not searched again.
  auto unchanged = [](const std::string& lower, const std::array<std::string, kFolds>& folded) {
    std::array<bool, kFolds> out{};
    for (std::size_t f = 0; f < kFolds; ++f) out[f] = folded[f] == lower;
    return out;
  };
  const auto claims_unchanged = unchanged(texts.claims, texts.claims_folded);
  const auto rendered_unchanged = unchanged(texts.rendered, texts.rendered_folded);
  const auto forms_unchanged = unchanged(texts.forms, texts.forms_folded);
  for (std::size_t row = 0; row < brands.size(); ++row) {
    const BrandRecord& brand = brands[row];
    // The most mentions of one word among the ways of reading a text: as written (lower-cased) and each fold.
    auto most = [&](const std::string& lower, const std::array<std::string, kFolds>& folded,
                    const std::array<bool, kFolds>& same, std::size_t i) {
      std::size_t n = count_brand_mentions(lower, brand.words[i]);
      for (std::size_t f = 0; f < kFolds; ++f) {
        const std::string_view word = folded_brand_word(row, i, static_cast<Fold>(f));
        if (same[f] && word == brand.words[i]) continue;
        n = std::max(n, count_brand_mentions(folded[f], word));
      }
      return n;
    };
    std::size_t claims = 0, forms = 0;
    for (std::size_t i = 0; i < brand.words.size(); ++i) {
      // The reading that finds the most, of the markup or of what was drawn: folding never loses a mention,
      // and a heading drawn as it is written is not counted twice.
      claims += std::max(most(texts.claims, texts.claims_folded, claims_unchanged, i),
                         most(texts.rendered, texts.rendered_folded, rendered_unchanged, i));
      forms += most(texts.forms, texts.forms_folded, forms_unchanged, i);
    }
    // A logo file named after the brand's compact name ("Netflix_logo.svg") names the brand as well.
    for (const std::string& token : texts.logo_tokens)
      claims += static_cast<std::size_t>(std::count(brand.host_tokens.begin(), brand.host_tokens.end(), token));
    if (claims < 1 && forms < 2) continue;
    std::size_t score = forms + 2 * claims;
    if (!best || score >= best_score) {
      best = &brand;
      best_score = score;
    }
  }
  return best;
}

}  // namespace

BrandClaimTexts brand_claim_texts(const Document& doc, std::string_view page_site,
                                  std::span<const RenderedText> rendered) {
  // Where a site names itself: its title, first headings, site-name meta tags and logos, and its forms' text.
  std::string claims;
  if (NodeId t = first_title(doc); t != html::kNoNode) doc.append_text_content(t, claims);
  if (text::trim_white_space(claims).empty()) claims = script_title(doc);
  if (!claims.empty()) claims += '\n';
  std::size_t headings = 0;
  h1_selector().for_each_match(doc, [&](NodeId n) {
    claims += element_visible_text(doc, n);
    claims += '\n';
    return ++headings < kClaimHeadings;
  });
  for (std::size_t i = 0; i < 3; ++i) {
    meta_selectors()[i].for_each_match(doc, [&](NodeId n) {
      claims += doc.attribute(n, "content").value_or("");
      claims += '\n';
      return true;
    });
  }
  std::vector<NodeId> logos = scan_brand_logos(doc, page_site);
  const bool only_framed = logos.size() > kLooseLogoLimit;
  for (NodeId n : logos) {
    if (only_framed && !has_ancestor_named(doc, n, {"nav", "form", "header"})) continue;
    auto alt = doc.attribute(n, "alt");
    claims += alt ? *alt : doc.attribute(n, "aria-label").value_or("");
    doc.append_text_content(n, claims);
    claims += '\n';
  }
  std::string forms;
  std::size_t form_count = 0;
  form_selector().for_each_match(doc, [&](NodeId n) {
    forms += element_visible_text(doc, n);
    forms += '\n';
    return ++form_count < kClaimForms;
  });
  // What the browser drew: a logo linking to another site says nothing of the page, as in the markup.
  std::string drawn;
  for (const RenderedText& r : rendered) {
    if (r.logo && address_elsewhere(r.link, page_site)) continue;
    drawn += r.text;
    drawn += '\n';
  }

  // Where else a sign-in page names what it signs in to.
  std::string more_claims;
  std::string more_forms;
  std::vector<std::string> logo_tokens;
  // A logo image's file name names its brand ("microsoft_logo.svg"), unless the image sits in a button or
  // link, where sign-in-with buttons show other brands' logos.
  std::size_t seen = 0;
  logo_image_selector().for_each_match(doc, [&](NodeId n) {
    if (seen++ >= kMaxLogoCandidates) return false;
    if (!is_logo_marked(doc, n) || near_payment_badge(doc, n) || links_away(doc, n, page_site) ||
        has_ancestor_named(doc, n, {"button", "a"}))
      return true;
    if (only_framed && !has_ancestor_named(doc, n, {"nav", "form", "header"})) return true;
    std::string_view file = image_file_name(doc.attribute(n, "src").value_or(""));
    more_claims += file;
    more_claims += '\n';
    add_file_name_tokens(file, logo_tokens);
    return true;
  });
  // A name written as text in the page's header or navigation as its logo ("<span class=logo-text>").
  std::size_t text_logos = 0;
  text_logo_selector().for_each_match(doc, [&](NodeId n) {
    if (doc.is_named(n, "img") || doc.is_named(n, "svg") || near_payment_badge(doc, n) ||
        links_away(doc, n, page_site, true))
      return ++text_logos < kTextLogoMatches;
    std::string name = element_visible_text(doc, n);
    std::string_view trimmed = text::trim_white_space(name);
    if (!trimmed.empty() && trimmed.size() <= kMaxTextLogoBytes) {
      more_claims += trimmed;
      more_claims += '\n';
    }
    return ++text_logos < kTextLogoMatches;
  });
  form_count = 0;
  std::vector<NodeId> form_images;
  form_selector().for_each_match(doc, [&](NodeId n) {
    // What the fields say they take is the form's wording too ("Instagram password").
    std::size_t fields = 0;
    for (NodeId d = n + 1; d < doc.subtree_end(n) && fields < kFormFieldHints; ++d) {
      if (!doc.is_element(d) || !(doc.is_named(d, "input") || doc.is_named(d, "textarea"))) continue;
      ++fields;
      for (std::string_view a : {"placeholder", "aria-label"}) {
        if (auto v = doc.attribute(d, a)) {
          more_forms += *v;
          more_forms += '\n';
        }
      }
    }
    // A form that asks for something names what it signs in to in its heading and its brand mark.
    bool fill_in = false;
    for (NodeId d = n + 1; d < doc.subtree_end(n) && !fill_in; ++d) fill_in = is_fill_in_field(doc, d);
    if (fill_in) {
      FormContext ctx = form_context(doc, n);
      if (ctx.heading != html::kNoNode) {
        more_claims += element_visible_text(doc, ctx.heading);
        more_claims += '\n';
      }
      for (NodeId img : ctx.images) {
        if (std::find(logos.begin(), logos.end(), img) != logos.end() ||
            std::find(form_images.begin(), form_images.end(), img) != form_images.end())
          continue;
        if (!is_solitary_image(doc, img) || near_payment_badge(doc, img) || links_away(doc, img, page_site) ||
            has_ancestor_named(doc, img, {"button", "a", "label"}))
          continue;
        form_images.push_back(img);
        more_claims += doc.attribute(img, "alt").value_or("");
        more_claims += ' ';
        std::string_view file = image_file_name(doc.attribute(img, "src").value_or(""));
        more_claims += file;
        add_file_name_tokens(file, logo_tokens);
        more_claims += '\n';
      }
    }
    return ++form_count < kClaimForms;
  });
  BrandClaimTexts out;
  out.own = read_texts(claims, forms, {}, drawn);
  out.wider = read_texts(claims + more_claims, forms + more_forms, std::move(logo_tokens), drawn);
  return out;
}

namespace {

// The words before "for" that sign up or in to the brand that follows rather than name another product
// ("Sign up for Twitter", "Login for PayPal").
constexpr std::string_view kSignUpBeforeFor[] = {"sign up", "signup", "sign-up", "register", "registering", "apply",
                                                 "join",    "sign in", "signin",  "sign-in",  "log in",      "login",
                                                 "log-in",  "account"};

// Mentions of `word` in `text` that follow "for " after another name.
std::size_t partner_mentions(std::string_view text, std::string_view word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
    std::string_view before = text::trim_white_space(text.substr(0, at));
    if (!before.ends_with(" for")) continue;
    before = text::trim_white_space(before.substr(0, before.size() - 4));
    if (before.empty() || std::ranges::any_of(kSignUpBeforeFor, [&](std::string_view w) { return before.ends_with(w); }))
      continue;
    ++count;
  }
  return count;
}

}  // namespace

bool named_only_as_partner(const Document& doc, std::string_view page_site, const BrandRecord& brand) {
  const std::string claims = brand_claim_texts(doc, page_site).own.claims;  // lower-cased
  std::size_t mentions = 0, partner = 0;
  for (std::string_view word : brand.words) {
    mentions += count_brand_mentions(claims, word);
    partner += partner_mentions(claims, word);
  }
  return mentions > 0 && partner >= mentions;
}

const BrandRecord* claimed_brand(const Document& doc, std::string_view page_site, std::span<const RenderedText> rendered) {
  const BrandClaimTexts texts = brand_claim_texts(doc, page_site, rendered);
  // The places where a site names itself decide; the rest is read only when they name no brand.
  if (const BrandRecord* b = best_mentioned(texts.own)) return b;
  return best_mentioned(texts.wider);
}

}  // namespace quorvel::analysis
