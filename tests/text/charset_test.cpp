#include "text/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::text {
namespace {

TEST(Charset, ByteOrderMarksDecideFirst) {
  EXPECT_EQ(decode_html_file("\xEF\xBB\xBFhi \xC3\xA9"), "hi \u00e9");
  EXPECT_EQ(decode_html_file(std::string("\xFF\xFEh\0i\0\x3D\xD8\x00\xDE", 10)), "hi\U0001F600");
  EXPECT_EQ(decode_html_file(std::string("\xFE\xFF\0h\0i", 6)), "hi");
  // The mark wins over a declaration.
  EXPECT_EQ(decode_html_file("\xEF\xBB\xBF<meta charset=windows-1251>\xC3\xA9"),
            "<meta charset=windows-1251>\u00e9");
  // A lone surrogate and an odd trailing byte become U+FFFD.
  EXPECT_EQ(decode_html_file(std::string("\xFF\xFE\x00\xD8h\0x", 7)), "\uFFFDh\uFFFD");
  EXPECT_EQ(decode_html_file("\xEF\xBB"), "\u00ef\u00bb");  // too short for a mark, not UTF-8: windows-1252
}

TEST(Charset, DeclaredCharset) {
  struct Row {
    std::string bytes;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"<meta charset=\"Shift_JIS\">\x93\xFA\x96\x7B", "<meta charset=\"Shift_JIS\">\u65e5\u672c"},
      {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\xE9\x80",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\u00e9\u20ac"},
      {"<META CHARSET='KOI8-R'>\xC1", "<META CHARSET='KOI8-R'>\u0430"},
      {"<meta charset=big5>\xA4\xA4", "<meta charset=big5>\u4e2d"},
      {"<meta charset=euc-kr>\xC7\xD1", "<meta charset=euc-kr>\ud55c"},
      {"<meta charset=gb2312>\xD6\xD0", "<meta charset=gb2312>\u4e2d"},
      {"<meta charset=euc-jp>\xC6\xFC", "<meta charset=euc-jp>\u65e5"},
      {"<meta charset=iso-8859-16>\xA4\xAA", "<meta charset=iso-8859-16>\u20ac\u0218"},
      {"<meta charset=x-user-defined>\x80", "<meta charset=x-user-defined>\uf780"},
      {"<meta charset=windows-1252>\x81", "<meta charset=windows-1252>\u0081"},
      // Declared UTF-8 with a stray byte stays UTF-8 (repaired), as a browser reads it.
      {"<meta charset=utf-8>a\xFF\xC3\xA9", "<meta charset=utf-8>a\uFFFD\u00e9"},
      // A declaration of UTF-16 that is readable as ASCII means UTF-8.
      {"<meta charset=utf-16>\xC3\xA9", "<meta charset=utf-16>\u00e9"},
      // ISO-2022-JP and the replacement encoding are never taken from a declaration.
      {"<meta charset=iso-2022-jp>\xC3\xA9", "<meta charset=iso-2022-jp>\u00e9"},
      {"<meta charset=iso-2022-kr>caf\xE9", "<meta charset=iso-2022-kr>caf\u00e9"},
      // Unknown labels fall through to the content test.
      {"<meta charset=klingon>caf\xE9", "<meta charset=klingon>caf\u00e9"},
  };
  for (const Row& r : rows) EXPECT_EQ(decode_html_file(r.bytes), r.text) << r.bytes;
}

// A label naming UTF-8 or UTF-16 is taken at its word for a saved page and checked against the bytes for a
// bookmark export; other labels read the same for both.
TEST(Charset, AUnicodeLabelTrustedOrChecked) {
  struct Row {
    std::string bytes;
    std::string trusted;
    std::string checked;
  };
  const std::vector<Row> rows = {
      {"<meta charset=UTF-8>caf\xE9", "<meta charset=UTF-8>caf\uFFFD", "<meta charset=UTF-8>caf\u00e9"},
      {"<meta charset=utf-16le>caf\xE9", "<meta charset=utf-16le>caf\uFFFD", "<meta charset=utf-16le>caf\u00e9"},
      {"<meta charset=utf-8>caf\xC3\xA9", "<meta charset=utf-8>caf\u00e9", "<meta charset=utf-8>caf\u00e9"},
      {"<meta charset=windows-1251>\xC0", "<meta charset=windows-1251>\u0410", "<meta charset=windows-1251>\u0410"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(decode_html_file(r.bytes), r.trusted) << r.bytes;
    EXPECT_EQ(decode_html_file(r.bytes, UnicodeLabel::checked), r.checked) << r.bytes;
  }
}

TEST(Charset, WithoutDeclarationUtf8ElseWindows1252) {
  EXPECT_EQ(decode_html_file("caf\xC3\xA9"), "caf\u00e9");
  EXPECT_EQ(decode_html_file("caf\xE9 \x93quoted\x94"), "caf\u00e9 \u201cquoted\u201d");
  EXPECT_EQ(decode_html_file(""), "");
  // Only the first 4,096 bytes are searched for the declaration.
  std::string late(kCharsetPrescanBytes, ' ');
  late += "<meta charset=windows-1251>\xC0";
  EXPECT_EQ(sniff_html_encoding(late).encoding, "windows-1252");
  std::string early(kCharsetPrescanBytes - 30, ' ');
  early += "<meta charset=windows-1251>\xC0";
  EXPECT_EQ(sniff_html_encoding(early).encoding, "windows-1251");
  EXPECT_EQ(decode_html_file(early).substr(early.size() - 1), "\u0410");
}

TEST(Charset, LabelsAndConverters) {
  EXPECT_EQ(encoding_for_label(" LATIN1 "), "windows-1252");
  EXPECT_EQ(encoding_for_label("sjis"), "Shift_JIS");
  EXPECT_EQ(encoding_for_label("utf8"), "UTF-8");
  EXPECT_EQ(encoding_for_label("ks_c_5601-1987"), "EUC-KR");
  EXPECT_EQ(encoding_for_label("x-mac-ukrainian"), "x-mac-cyrillic");
  EXPECT_FALSE(encoding_for_label("utf-7").has_value());
  EXPECT_FALSE(encoding_for_label("").has_value());
  // Every ASCII-compatible encoding has a working decoder: ASCII comes through unchanged.
  for (std::string_view name : encoding_names()) {
    if (name == "UTF-16LE" || name == "UTF-16BE" || name == "replacement") continue;
    EXPECT_EQ(decode_bytes("<html>abc</html>", name), "<html>abc</html>") << name;
  }
  EXPECT_EQ(encoding_names().size(), 40u);
}

}  // namespace
}  // namespace quorvel::text
