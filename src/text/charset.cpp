#include "text/charset.h"

#include <algorithm>
#include <array>
#include <memory>
#include <unordered_map>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include "text/icu_util.h"
#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::text {

namespace {

struct EncodingRow {
  std::string_view name;  // the WHATWG name
  const char* icu;        // ICU converter, or nullptr when decoded here
  std::initializer_list<std::string_view> labels;
};

// https://encoding.spec.whatwg.org/#names-and-labels
const std::array<EncodingRow, 40>& encodings() {
  static const std::array<EncodingRow, 40> rows{{
      {"UTF-8", nullptr, {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"}},
      {"IBM866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
      {"ISO-8859-2", "ISO-8859-2",
       {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2", "iso_8859-2:1987", "l2",
        "latin2"}},
      {"ISO-8859-3", "ISO-8859-3",
       {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3", "iso_8859-3:1988", "l3",
        "latin3"}},
      {"ISO-8859-4", "ISO-8859-4",
       {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4", "iso_8859-4:1988", "l4",
        "latin4"}},
      {"ISO-8859-5", "ISO-8859-5",
       {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595", "iso_8859-5",
        "iso_8859-5:1988"}},
      {"ISO-8859-6", "ISO-8859-6",
       {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
        "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"}},
      {"ISO-8859-7", "ISO-8859-7",
       {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
        "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"}},
      {"ISO-8859-8", "ISO-8859-8",
       {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
        "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
      {"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
      {"ISO-8859-10", "ISO-8859-10",
       {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
      {"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
      {"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
      {"ISO-8859-15", "ISO-8859-15",
       {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
      // ICU ships no ISO-8859-16 converter; decoded here.
      {"ISO-8859-16", nullptr, {"iso-8859-16"}},
      {"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
      {"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
      {"macintosh", "macintosh", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
      {"windows-874", "windows-874",
       {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
      {"windows-1250", "windows-1250", {"cp1250", "windows-1250", "x-cp1250"}},
      {"windows-1251", "windows-1251", {"cp1251", "windows-1251", "x-cp1251"}},
      {"windows-1252", nullptr,
       {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1", "iso-ir-100",
        "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252",
        "x-cp1252"}},
      {"windows-1253", "windows-1253", {"cp1253", "windows-1253", "x-cp1253"}},
      {"windows-1254", "windows-1254",
       {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
        "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
      {"windows-1255", "windows-1255", {"cp1255", "windows-1255", "x-cp1255"}},
      {"windows-1256", "windows-1256", {"cp1256", "windows-1256", "x-cp1256"}},
      {"windows-1257", "windows-1257", {"cp1257", "windows-1257", "x-cp1257"}},
      {"windows-1258", "windows-1258", {"cp1258", "windows-1258", "x-cp1258"}},
      {"x-mac-cyrillic", "x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-ukrainian"}},
      // The GBK decoder is the gb18030 decoder.
      {"GBK", "GB18030",
       {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"}},
      {"gb18030", "GB18030", {"gb18030"}},
      {"Big5", "Big5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
      {"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
      {"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
      {"Shift_JIS", "windows-31j",
       {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"}},
      {"EUC-KR", "windows-949",
       {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987", "ks_c_5601-1989",
        "ksc5601", "ksc_5601", "windows-949"}},
      {"replacement", nullptr,
       {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"}},
      {"UTF-16BE", nullptr, {"unicodefffe", "utf-16be"}},
      {"UTF-16LE", nullptr,
       {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
      {"x-user-defined", nullptr, {"x-user-defined"}},
  }};
  return rows;
}

const std::unordered_map<std::string_view, const EncodingRow*>& label_index() {
  static const auto index = [] {
    std::unordered_map<std::string_view, const EncodingRow*> m;
    for (const EncodingRow& row : encodings())
      for (std::string_view label : row.labels) m.emplace(label, &row);
    return m;
  }();
  return index;
}

const EncodingRow* row_for_name(std::string_view name) {
  for (const EncodingRow& row : encodings())
    if (row.name == name) return &row;
  return nullptr;
}

// windows-1252 bytes 0x80..0x9F (https://encoding.spec.whatwg.org/index-windows-1252.txt); the rest map to
// the same code point.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ISO-8859-16 bytes 0xA0..0xFF (https://encoding.spec.whatwg.org/index-iso-8859-16.txt).
constexpr std::array<char16_t, 96> kIso885916High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7, 0x0161, 0x00A9, 0x0218, 0x00AB,
    0x0179, 0x00AD, 0x017A, 0x017B, 0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C, 0x00C0, 0x00C1, 0x00C2, 0x0102,
    0x00C4, 0x0106, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A, 0x0170, 0x00D9, 0x00DA, 0x00DB,
    0x00DC, 0x0118, 0x021A, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x0111, 0x0144, 0x00F2, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x015B, 0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF};

std::string decode_windows_1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else if (b < 0xA0) {
      append_utf8(out, kWindows1252High[b - 0x80]);
    } else {
      append_utf8(out, b);
    }
  }
  return out;
}

std::string decode_iso_8859_16(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0xA0) {
      append_utf8(out, b);
    } else {
      append_utf8(out, kIso885916High[b - 0xA0]);
    }
  }
  return out;
}

std::string decode_x_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b < 0x80 ? char32_t{b} : char32_t{0xF780u + b - 0x80u});
  }
  return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  auto unit = [&](std::size_t at) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[at]);
    auto b = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
  };
  while (i + 1 < bytes.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char16_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      append_utf8(out, kReplacementChar);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacementChar);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) append_utf8(out, kReplacementChar);  // odd trailing byte
  return out;
}

struct ConverterDeleter {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// Every malformed or unmapped sequence becomes one U+FFFD (ICU's default would write U+001A for some
// single-byte converters).
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                      UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  static const UChar kFffd[1] = {0xFFFD};
  ucnv_cbToUWriteUChars(args, kFffd, 1, 0, err);
}

std::string decode_icu(std::string_view bytes, const char* converter) {
  UErrorCode e = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterDeleter> cnv(ucnv_open(converter, &e));
  if (U_FAILURE(e)) return decode_windows_1252(bytes);
  ucnv_setToUCallBack(cnv.get(), to_u_replacement, nullptr, nullptr, nullptr, &e);
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  std::u16string chunk(16384, u'\0');
  const char* src = bytes.data();
  const char* src_end = bytes.data() + bytes.size();
  for (;;) {
    UChar* dst = reinterpret_cast<UChar*>(chunk.data());
    UChar* dst_end = dst + chunk.size();
    UChar* dst_begin = dst;
    e = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &dst, dst_end, &src, src_end, nullptr, /*flush=*/true, &e);
    detail::append_utf8(out, std::u16string_view(reinterpret_cast<const char16_t*>(dst_begin),
                                                 static_cast<std::size_t>(dst - dst_begin)));
    if (e == U_BUFFER_OVERFLOW_ERROR) continue;
    break;
  }
  return out;
}

}  // namespace

std::vector<std::string_view> encoding_names() {
  std::vector<std::string_view> out;
  for (const EncodingRow& row : encodings()) out.push_back(row.name);
  return out;
}

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  std::string key = ascii_lower(trim_ascii_white_space(label));
  auto it = label_index().find(key);
  if (it == label_index().end()) return std::nullopt;
  return it->second->name;
}

std::string decode_bytes(std::string_view bytes, std::string_view encoding) {
  if (encoding == "UTF-8") return repair_utf8(bytes);
  if (encoding == "UTF-16LE") return decode_utf16(bytes, false);
  if (encoding == "UTF-16BE") return decode_utf16(bytes, true);
  if (encoding == "x-user-defined") return decode_x_user_defined(bytes);
  if (encoding == "ISO-8859-16") return decode_iso_8859_16(bytes);
  if (encoding == "replacement") return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
  const EncodingRow* row = row_for_name(encoding);
  if (row == nullptr || row->icu == nullptr) return decode_windows_1252(bytes);
  return decode_icu(bytes, row->icu);
}

SniffedEncoding sniff_html_encoding(std::string_view bytes, UnicodeLabel unicode_label) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return {"UTF-8", 3};
  if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) return {"UTF-16LE", 2};
  if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) return {"UTF-16BE", 2};

  // Only ASCII matters for the search, so lowering the raw bytes finds the same label as lowering their
  // repaired text would.
  std::string head = ascii_lower(bytes.substr(0, std::min(bytes.size(), kCharsetPrescanBytes)));
  std::size_t at = head.find("charset=");
  if (at != std::string::npos) {
    std::size_t i = at + 8;
    while (i < head.size() && (head[i] == '"' || head[i] == '\'')) ++i;
    std::size_t start = i;
    while (i < head.size()) {
      char c = head[i];
      bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':' || c == '_';
      if (!ok) break;
      ++i;
    }
    if (auto enc = encoding_for_label(std::string_view(head).substr(start, i - start))) {
      // A declaration readable as ASCII cannot be UTF-16; as in the HTML prescan it then means UTF-8.
      bool unicode = *enc == "UTF-8" || *enc == "UTF-16LE" || *enc == "UTF-16BE";
      if (unicode && unicode_label == UnicodeLabel::trusted) return {"UTF-8", 0};
      if (!unicode && *enc != "ISO-2022-JP" && *enc != "replacement") return {*enc, 0};
    }
  }
  return {is_valid_utf8(bytes) ? std::string_view("UTF-8") : std::string_view("windows-1252"), 0};
}

std::string decode_html_file(std::string_view bytes, UnicodeLabel unicode_label) {
  SniffedEncoding s = sniff_html_encoding(bytes, unicode_label);
  return decode_bytes(bytes.substr(s.bom_length), s.encoding);
}

}  // namespace quorvel::text
