// The brand a page presents itself as: mentions in its title, first headings, site-name meta tags, logos
// and forms, leaving out "sign in with …" and "pay via …" mentions, payment-method logos and logos that
// link to another site.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/core/page_input.h"
#include "analysis/impersonation/brand_data.h"
#include "analysis/impersonation/claim_fold.h"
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

// The best-mentioned brand, or null. `page_site` is the page's registrable domain, or its host when it
// has none. `rendered`: what the browser drew of the page's headings and logos where the markup says
// otherwise; its mentions count where they are more than the markup's.
const BrandRecord* claimed_brand(const html::Document& doc, std::string_view page_site,
                                 std::span<const RenderedText> rendered = {});

// The text nodes below `element`, concatenated, leaving out those inside an svg, style, script, noscript
// or template element below it.
std::string element_visible_text(const html::Document& doc, html::NodeId element);

// Non-overlapping occurrences of `word` in `text` that stand between non-alphanumeric characters and do not
// do not follow "with", "via", "using", "through" or their like in other languages (claim_prepositions).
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

// The brand table's word `i` of row `row` as the fold spells it: folded when the program was built.
std::string_view folded_brand_word(std::size_t row, std::size_t i, Fold fold);

// The claims text and form text a page's mentions are counted in (lower-cased).
struct ClaimTexts {
  std::string claims;
  std::string forms;
  std::vector<std::string> logo_tokens;  // the pieces of the logos' file names, each compared with host tokens
  // The same texts with what hides a brand name undone, by Fold: invisible characters dropped, marks and
  // small capitals read as plain letters, look-alike letters read as the letters they show, names spelled
  // letter by letter joined.
  std::array<std::string, kFolds> claims_folded;
  std::array<std::string, kFolds> forms_folded;
  // The drawn text of the headings and of the logos that stay on the page's site, one line each,
  // lower-cased and folded the same ways.
  std::string rendered;
  std::array<std::string, kFolds> rendered_folded;
};
// The texts read where a site names itself (`own`), and with them where else a sign-in page names what it
// signs in to (`wider`: logo file names, wordmarks written as text in the header, the heading and mark of a
// form, the fields' placeholders), which are read only when the first name no brand.
struct BrandClaimTexts {
  ClaimTexts own;
  ClaimTexts wider;
};
BrandClaimTexts brand_claim_texts(const html::Document& doc, std::string_view page_site,
                                  std::span<const RenderedText> rendered = {});

// Whether every mention of `brand` where the page names itself (title, first headings, site-name tags,
// logos) names a product that works with it: "Acme Reviews for Shopify", "Standup Bot for Slack". A mention
// after "sign up for", "log in for" and the like still names the brand ("Sign up for Twitter").
bool named_only_as_partner(const html::Document& doc, std::string_view page_site, const BrandRecord& brand);

}  // namespace quorvel::analysis
