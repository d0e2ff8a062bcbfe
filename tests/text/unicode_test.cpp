/*
 * Pins down the Unicode helpers with tables of input and expected output: case mapping,
 * normalization, character properties, white space, word segmentation and UTF-8 decoding. The
 * functions take UTF-8 text, and where invalid bytes are tried they either turn into U+FFFD in the
 * result or, when offsets are returned, leave those offsets counting the caller's original bytes.
 * Limits on length are in characters for truncating and collapsing, but in bytes for
 * floor_char_boundary.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace quorvel::text {
namespace {

TEST(CaseMapping, FullLowerCaseCharacterByCharacter) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"ABC xyz 123", "abc xyz 123"},
      {"\u0130stanbul", "i\u0307stanbul"},    // dotted capital I: two characters, no Turkish rule
      {"\u03a3", "\u03c3"},                   // a lone capital sigma
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c3"},  // word-final sigma too: no context
      {"\u1e9e", "\u00df"},                   // capital sharp s
      {"\u01c4", "\u01c6"},                   // DŽ
      {"\u2126\u212a\u212b", "\u03c9k\u00e5"},  // Ohm, Kelvin, Angstrom signs
      {"\U00010400", "\U00010428"},           // Deseret, outside the BMP
      {"\u00c9COLE", "\u00e9cole"},
      {"CAF\u00c9 \u00c0 LA", "caf\u00e9 \u00e0 la"},  // ASCII first, then characters that map
      {"\u65e5\u672c", "\u65e5\u672c"},       // no case
      {"a\xff" "B", "a\uFFFD" "b"},           // invalid bytes become U+FFFD
      // Long ASCII runs are lowered sixteen bytes at a time: capitals at both ends of a block, the bytes
      // next to 'A' and 'Z', and a character that maps in the middle of a block and at the very end.
      {"ZABCDEFGHIJKLMNOPQRSTUVWXYZ@[`{Az", "zabcdefghijklmnopqrstuvwxyz@[`{az"},
      {"0123456789ABCDE\u00c9FGHIJKLMNOPQRSTUV\u03a3", "0123456789abcde\u00e9fghijklmnopqrstuv\u03c3"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(to_lower_full(in), want) << in;
  std::string one;
  // Appends to a string instead of returning one character, because a single code point can lower
  // to two: U+0130 gives i and U+0307.
  append_lower_full(one, 0x130);
  EXPECT_EQ(one, "i\u0307");
}

TEST(CaseMapping, UpperAndAscii) {
  EXPECT_EQ(to_upper_full("lov_selector_script_version"), "LOV_SELECTOR_SCRIPT_VERSION");
  // Full upper-casing can lengthen the text: sharp s becomes SS. U+01C6 goes to the capital
  // U+01C4, not to the title-case form U+01C5.
  EXPECT_EQ(to_upper_full("stra\u00dfe \u01c6"), "STRASSE \u01c4");
  EXPECT_EQ(ascii_lower("\u00c9AbC"), "\u00c9abc");  // only ASCII letters change
  EXPECT_TRUE(ascii_iequals("Lovable Generated Project", "lovable generated PROJECT"));
  // The ascii_ functions compare other characters as they are, so the two cases of e acute count
  // as different.
  EXPECT_FALSE(ascii_iequals("\u00c9", "\u00e9"));
  EXPECT_TRUE(ascii_istarts_with("Stylesheet", "style"));
  EXPECT_TRUE(ascii_icontains("a HOSTINGER Horizons b", "hostinger horizons"));
}

TEST(Normalization, ComposeAndDecompose) {
  EXPECT_EQ(nfc("e\u0301"), "\u00e9");
  // The Angstrom sign decomposes to A with ring and is not composed back to itself, so NFC changes
  // even this single character.
  EXPECT_EQ(nfc("\u212b"), "\u00c5");
  // Hangul composes by arithmetic: the first consonant and vowel have index 0 and the final is
  // 0x11AB - 0x11A7 = 4, giving 0xAC00 + 4 = 0xAC04.
  EXPECT_EQ(nfc("\u1100\u1161\u11ab"), "\uac04");
  EXPECT_EQ(nfd("\u00e9"), "e\u0301");
  EXPECT_EQ(nfd("\uac04"), "\u1100\u1161\u11ab");
  EXPECT_EQ(nfc("plain ascii"), "plain ascii");
  EXPECT_EQ(nfc("\u00e9"), "\u00e9");
  EXPECT_EQ(nfc("a\xff"), "a\uFFFD");
}

TEST(Properties, LettersDigitsMarksSpace) {
  struct Row {
    char32_t cp;
    bool alpha, numeric, word, space;
  };
  // The columns vary independently, so no property can be derived from another: the Roman numeral
  // is both alphabetic and numeric, while the underscore and the combining mark are word
  // characters without being either.
  const std::vector<Row> rows = {
      {U'a', true, false, true, false},       {U'Z', true, false, true, false},
      {U'7', false, true, true, false},       {U'_', false, false, true, false},
      {U'-', false, false, false, false},     {U'\u00e9', true, false, true, false},
      {U'\u0663', false, true, true, false},  // Arabic-Indic three (Nd)
      {U'\u216b', true, true, true, false},   // Roman numeral twelve (Nl, also Alphabetic)
      {U'\u00bd', false, true, true, false},  // one half (No)
      {U'\u0301', false, false, true, false}, // combining acute: a mark
      {U'\u4e2d', true, false, true, false},  {U' ', false, false, false, true},
      {U'\u00a0', false, false, false, true}, {U'\u3000', false, false, false, true},
      {U'\u200b', false, false, false, false}, // zero-width space is not White_Space
      {U'\U0001F600', false, false, false, false},
  };
  for (const Row& r : rows) {
    // The cast and std::hex make a failure name the code point in hexadecimal; C++20 deletes
    // stream output of char32_t to a narrow stream.
    EXPECT_EQ(is_alphabetic(r.cp), r.alpha) << std::hex << static_cast<unsigned>(r.cp);
    EXPECT_EQ(is_numeric(r.cp), r.numeric) << std::hex << static_cast<unsigned>(r.cp);
    EXPECT_EQ(is_word_char(r.cp), r.word) << std::hex << static_cast<unsigned>(r.cp);
    EXPECT_EQ(is_white_space(r.cp), r.space) << std::hex << static_cast<unsigned>(r.cp);
  }
  EXPECT_TRUE(is_extended_pictographic(U'\U0001F600'));
  EXPECT_TRUE(is_emoji(U'\U0001F680'));
  EXPECT_FALSE(is_extended_pictographic(U'a'));
}

TEST(WhiteSpace, TrimSplitCollapse) {
  EXPECT_EQ(trim_white_space("\u00a0 Vite + React + TS \u3000\n"), "Vite + React + TS");
  EXPECT_EQ(trim_white_space(" \t "), "");
  // The ASCII version stops at the no-break space in front and removes just the plain space at the
  // end.
  EXPECT_EQ(trim_ascii_white_space("\u00a0x "), "\u00a0x");
  EXPECT_EQ(split_white_space("  flex\u00a0items-center\n md:grid  "),
            (std::vector<std::string_view>{"flex", "items-center", "md:grid"}));
  // The space, em space and space between b and c form one run and give one space; runs at either
  // end give none.
  EXPECT_EQ(collapse_white_space("  a\t\tb \u2003 c "), "a b c");
  EXPECT_TRUE(split_white_space("").empty());
  // The same pieces as split_white_space, found in place.
  struct Row {
    // Views are enough here because the rows are built from string literals, which outlive the
    // loop.
    std::string_view text, word;
    bool has;
  };
  // Matches must be whole pieces, so "fixed-top" and "fixedly" do not count. A word that contains
  // a space, or an empty one, is not found, since splitting yields no such piece.
  for (const Row& r : std::initializer_list<Row>{{"fixed", "fixed", true},
                                                  {"top-0 fixed inset-x-0", "fixed", true},
                                                  {"unfixed fixed-top", "fixed", false},
                                                  {"a\u00a0fixed\u2003b", "fixed", true},
                                                  {"a\u00a0fixedly", "fixed", false},
                                                  {"x fixed", "fixed", true},
                                                  {"fixed\u00e9 fixe", "fixed", false},
                                                  {"a b", "a b", false},
                                                  {"", "fixed", false},
                                                  {"a  b", "", false}}) {
    const auto pieces = split_white_space(r.text);
    EXPECT_EQ(has_white_space_word(r.text, r.word), r.has) << r.text;
    // Checks the expected value against the split as well, so the table cannot drift away from
    // what split_white_space returns.
    EXPECT_EQ(std::find(pieces.begin(), pieces.end(), r.word) != pieces.end(), r.has) << r.text;
  }
}

TEST(WhiteSpace, CollapseWithALimit) {
  struct Row {
    std::string in;
    std::size_t max;
    std::string out;
  };
  // Tests collapse_whitespace, the one with a limit, not collapse_white_space above. Leading white
  // space uses up none of the limit, and the cut is not trimmed: "ab cd" at 3 keeps the a, the b
  // and the space.
  for (const auto& r : std::vector<Row>{{"  a \t\n b  ", 60, "a b"},
                                         {"ab cd", 3, "ab "},  // the inserted space counts and may end it
                                         {"ab cd", 4, "ab c"},
                                         {"\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},  // characters, not bytes
                                         {"a\u2028\u0085b\u3000", 60, "a b"},
                                         {" \u00a0 ", 5, ""},
                                         {"abc", 0, ""}})
    EXPECT_EQ(collapse_whitespace(r.in, r.max), r.out) << r.in << " " << r.max;
}

TEST(Words, SegmentsWithALetterOrDigitCount) {
  // Segments without a letter or digit are not counted, so punctuation and emoji give 0. An
  // apostrophe or decimal point inside a word does not split it, but a hyphen does: "e-mail" is 2.
  const std::vector<std::pair<std::string, std::size_t>> rows = {
      {"Hello, world!", 2},
      {"-- . -- ...", 0},
      {"", 0},
      {"na\u00efve caf\u00e9", 2},
      {"don't stop", 2},
      {"3.14 is pi", 3},
      {"e-mail", 2},
      {"\u0645\u0631\u062d\u0628\u0627 \u0628\u0643", 2},
      {"\U0001F600 \U0001F600", 0},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(count_words(in), want) << in;
  // Without spaces, ICU's dictionaries split Japanese into several words.
  EXPECT_GE(count_words("\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059"), 3u);
  std::vector<std::string_view> segs;
  // The callback also receives punctuation and spaces, so the four segments joined give the text
  // back, although count_words would count two of them.
  for_each_word_segment("Hi, you", [&](std::string_view s) { segs.push_back(s); });
  EXPECT_EQ(segs, (std::vector<std::string_view>{"Hi", ",", " ", "you"}));
}

TEST(Words, BoundariesStayOnTheCallersBytesForInvalidInput) {
  std::string s = "ab \xff\xfe cd";
  std::vector<std::size_t> b = word_boundaries(s);
  // Fatal, because front() and back() on an empty vector are undefined behaviour.
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.front(), 0u);
  // s has 3 + 2 + 3 = 8 bytes. Offsets taken from a repaired copy, where each bad byte becomes a
  // three-byte U+FFFD, would end at 12 and point outside the caller's text.
  EXPECT_EQ(b.back(), s.size());
  for (std::size_t i = 1; i < b.size(); ++i) EXPECT_LT(b[i - 1], b[i]);
  EXPECT_EQ(count_words(s), 2u);
}

TEST(Utf8, DecodeValidateRepair) {
  EXPECT_TRUE(is_valid_utf8("plain \u00e9\u4e2d\U0001F600"));
  // In order: an overlong form, a surrogate, a value above U+10FFFF, a cut-off sequence, a lone
  // continuation byte and a byte that UTF-8 does not use.
  for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80", "\xff"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  // One U+FFFD per maximal subpart, as browsers decode.
  EXPECT_EQ(repair_utf8("a\xff" "b"), "a\uFFFD" "b");
  EXPECT_EQ(repair_utf8("\xe2\x82x"), "\uFFFDx");
  EXPECT_EQ(repair_utf8("\xf0\x9f\x98"), "\uFFFD");
  // After 0xED a second byte of 0xA0 is not allowed, so no two of these bytes belong together and
  // each is replaced separately. The cut-off 0xF0 0x9F 0x98 above is a valid beginning and gives
  // one U+FFFD.
  EXPECT_EQ(repair_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(repair_utf8("\xc0\xaf"), "\uFFFD\uFFFD");
  Utf8Char c = decode_utf8("\U0001F600", 0);
  EXPECT_EQ(c.cp, U'\U0001F600');
  EXPECT_EQ(c.len, 4u);
  // Offset 3 is the end of the text (one byte for a, two for e acute); the character ending there
  // is decoded.
  Utf8Char before = decode_utf8_before("a\u00e9", 3);
  EXPECT_EQ(before.cp, U'\u00e9');
  EXPECT_EQ(before.len, 2u);
  std::string out;
  // A surrogate has no UTF-8 form, so U+FFFD is written in its place.
  append_utf8(out, 0xD800);
  EXPECT_EQ(out, "\uFFFD");
}

TEST(Utf8, CutsAndCounts) {
  std::string s(2'999'999, 'a');
  s += "\u00e9";  // spans the 3,000,000-byte mark
  // The two-byte character occupies offsets 2,999,999 and 3,000,000, so a cut at 3,000,000 would
  // split it and moves back by one. An offset past the end gives the size.
  EXPECT_EQ(floor_char_boundary(s, 3'000'000), 2'999'999u);
  EXPECT_EQ(floor_char_boundary(s, 2'999'999), 2'999'999u);
  EXPECT_EQ(floor_char_boundary(s, 5'000'000), s.size());
  EXPECT_EQ(floor_char_boundary("a\U0001F600", 3), 1u);
  EXPECT_EQ(floor_char_boundary("\x80\x80", 1), 1u);  // stray continuation bytes are their own characters
  EXPECT_EQ(char_count("a\u00e9\U0001F600"), 3u);
  EXPECT_EQ(truncate_chars("hello", 5), "hello");
  // The ellipsis comes on top of the limit: 4 characters kept plus one makes 5. Text of exactly
  // the limit is returned without it.
  EXPECT_EQ(truncate_chars("hello", 4), "hell\u2026");
  EXPECT_EQ(truncate_chars("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
  EXPECT_EQ(truncate_chars("", 0), "");
}

}  // namespace
}  // namespace quorvel::text
