// The brand a page presents itself as: mentions in its title, first headings, site-name meta tags, logos
// and forms, leaving out "sign in with …" and "pay via …" mentions, payment-method logos and logos that
// link to another site.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/brand_data.h"
#include "html/document.h"

namespace quorvel::analysis {

inline constexpr std::size_t kMaxLogoCandidates = 400;
inline constexpr std::size_t kClaimHeadings = 3;
inline constexpr std::size_t kClaimForms = 5;
// Nodes looked at inside and above a form for its heading and brand mark, and the images taken from there.
inline constexpr std::size_t kFormContextNodes = 200;
inline constexpr std::size_t kFormContextImages = 3;
// With more logos than this, only those inside a nav, form or header count.
inline constexpr std::size_t kLooseLogoLimit = 2;
// Logo-marked elements of the header and navigation read for a name written as text, and the longest
// such name: a wordmark is a word or two, a longer text is a menu or a slogan.
inline constexpr std::size_t kTextLogoMatches = 20;
inline constexpr std::size_t kMaxTextLogoBytes = 40;
// Pieces of logo file names compared with the brands' host tokens: only pieces this long, which are compact
// brand names rather than common words ("apple", "play"), and at most this many for a page.
inline constexpr std::size_t kMinLogoFileToken = 6;
inline constexpr std::size_t kLogoFileTokens = 32;
// Fields of each form whose placeholder and label attribute join the form text.
inline constexpr std::size_t kFormFieldHints = 20;
// Elements of each kind of self-address (home links, icons, hidden form fields) looked at.
inline constexpr std::size_t kSelfAddressMatches = 20;

// The best-mentioned brand, or null. `page_site` is the page's registrable domain, or its host when it
// has none.
const BrandRecord* claimed_brand(const html::Document& doc, std::string_view page_site);

// The text nodes below `element`, concatenated, leaving out those inside an svg, style, script, noscript
// or template element below it.
std::string element_visible_text(const html::Document& doc, html::NodeId element);

// Non-overlapping occurrences of `word` in `text` that stand between non-alphanumeric characters and do not
// follow "with", "via", "using" or "through".
std::size_t count_brand_mentions(std::string_view text, std::string_view word);

// The logo-marked elements among the first 400 matches of "img[alt], [aria-label], svg title" that are no
// payment badge and do not link to another site.
std::vector<html::NodeId> scan_brand_logos(const html::Document& doc, std::string_view page_site);

// A sign-in page's brand shown only as a picture: an image standing alone above its first password field
// whose alt text or file name names a brand, a logo drawn as a background there whose file name does, or
// the page's icon named after a brand. Looked at among this many elements of each kind.
inline constexpr std::size_t kMarkImages = 8;
inline constexpr std::size_t kMarkIcons = 5;
// Where the brand of a picture was read, as the report says it.
enum class MarkSource { alt_text, logo_file, icon_file };
// The alt text or file name quoted in the report, in characters.
inline constexpr std::size_t kMarkShownChars = 40;
struct BrandMark {
  const BrandRecord* brand = nullptr;
  MarkSource source = MarkSource::alt_text;
  std::string shown;  // the alt text or file name that names it, cut short
};
// The brand of the first such picture, or none (also for a page without a password field).
std::optional<BrandMark> brand_mark_above_password(const html::Document& doc, std::string_view page_site);
std::string_view mark_source_text(MarkSource source);

// The claims text and form text a page's mentions are counted in (lower-cased).
struct ClaimTexts {
  std::string claims;
  std::string forms;
  std::vector<std::string> logo_tokens;  // the pieces of the logos' file names, each compared with host tokens
  // The same texts with what hides a brand name undone: invisible characters dropped, look-alike letters
  // read as the letters they show, names spelled letter by letter joined.
  std::string claims_folded;
  std::string forms_folded;
};
ClaimTexts brand_claim_texts(const html::Document& doc, std::string_view page_site);

}  // namespace quorvel::analysis
