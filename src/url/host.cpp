#include "url/host.h"

#include <unicode/uidna.h>

#include <array>
#include <iterator>
#include <string>

#include "base/strings.h"
#include "base/utf8.h"
#include "url/byte_scan.h"
#include "url/ip_address.h"
#include "url/percent_encoding.h"

namespace quorvel::url {
namespace {

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool has_ace_label(std::string_view domain) {
  size_t start = 0;
  while (start <= domain.size()) {
    if (domain.size() - start >= 4 && base::ascii_lower(domain[start]) == 'x' &&
        base::ascii_lower(domain[start + 1]) == 'n' && domain[start + 2] == '-' && domain[start + 3] == '-') {
      return true;
    }
    const size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

// ASCII byte -> its lower case; kForbidden for forbidden domain code points, kNotAscii above 0x7F.
constexpr uint8_t kForbidden = 0xFE;
constexpr uint8_t kNotAscii = 0xFF;
constexpr std::array<uint8_t, 256> make_ascii_domain_table() {
  std::array<uint8_t, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const auto c = static_cast<unsigned char>(b);
    if (b >= 0x80) {
      t[c] = kNotAscii;
    } else if (b <= 0x20 || b == 0x7F || c == '#' || c == '%' || c == '/' || c == ':' || c == '<' || c == '>' ||
               c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|') {
      t[c] = kForbidden;
    } else {
      t[c] = static_cast<uint8_t>(base::ascii_lower(static_cast<char>(b)));
    }
  }
  return t;
}
constexpr std::array<uint8_t, 256> kAsciiDomainTable = make_ascii_domain_table();

using detail::NotLowerDomainBytes;
// The bytes the lower-casing copy of a domain changes or stops at.
static_assert(detail::covers<NotLowerDomainBytes>([](unsigned char b) {
  return kAsciiDomainTable[b] != static_cast<uint8_t>(b);
}));

// The UTS #46 processors, one for the standard's lenient settings and one for be_strict. ICU's UIDNA
// objects are immutable after creation and may be used from several threads at once.
const UIDNA* uts46(bool be_strict) {
  static const UIDNA* const lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                               UIDNA_NONTRANSITIONAL_TO_UNICODE,
                           &status);
  }();
  static const UIDNA* const strict = [] {
    UErrorCode status = U_ZERO_ERROR;
    return uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                               UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                           &status);
  }();
  return be_strict ? strict : lenient;
}

// ICU always checks hyphens and DNS lengths; the standard turns those checks off unless be_strict.
constexpr uint32_t kLenientIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

using IcuConvert = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

// Runs one ICU conversion into `out`; false when ICU itself fails (not for IDNA errors, which go to `errors`).
bool run_icu(IcuConvert convert, const UIDNA* idna, std::string_view in, std::string& out, uint32_t& errors) {
  if (idna == nullptr) return false;
  out.resize(in.size() * 2 + 32);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = convert(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<size_t>(len));
      continue;
    }
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<size_t>(len));
    errors = info.errors;
    return true;
  }
  return false;
}

// AD-HOC: ICU 72 carries the UTS #46 data of Unicode 15.0. The later data (15.1 to 17.0) changed these code
// points, all assigned by 15.0, from disallowed (or, for U+1E9E, from "ss") to mapped or ignored; they are
// mapped here before ICU sees the domain, which gives the current results since every target is valid.
// Still different: U+1806 (valid now, disallowed by ICU 72) and the code points assigned after Unicode
// 15.0, which ICU 72 rejects as unassigned.
struct Remap {
  char32_t from;
  char32_t to;  // 0: ignored (mapped to nothing)
};
constexpr Remap kUts46Updates[] = {
    {0x04C0, 0x04CF}, {0x10A0, 0x2D00}, {0x10A1, 0x2D01}, {0x10A2, 0x2D02}, {0x10A3, 0x2D03},
    {0x10A4, 0x2D04}, {0x10A5, 0x2D05}, {0x10A6, 0x2D06}, {0x10A7, 0x2D07}, {0x10A8, 0x2D08},
    {0x10A9, 0x2D09}, {0x10AA, 0x2D0A}, {0x10AB, 0x2D0B}, {0x10AC, 0x2D0C}, {0x10AD, 0x2D0D},
    {0x10AE, 0x2D0E}, {0x10AF, 0x2D0F}, {0x10B0, 0x2D10}, {0x10B1, 0x2D11}, {0x10B2, 0x2D12},
    {0x10B3, 0x2D13}, {0x10B4, 0x2D14}, {0x10B5, 0x2D15}, {0x10B6, 0x2D16}, {0x10B7, 0x2D17},
    {0x10B8, 0x2D18}, {0x10B9, 0x2D19}, {0x10BA, 0x2D1A}, {0x10BB, 0x2D1B}, {0x10BC, 0x2D1C},
    {0x10BD, 0x2D1D}, {0x10BE, 0x2D1E}, {0x10BF, 0x2D1F}, {0x10C0, 0x2D20}, {0x10C1, 0x2D21},
    {0x10C2, 0x2D22}, {0x10C3, 0x2D23}, {0x10C4, 0x2D24}, {0x10C5, 0x2D25}, {0x115F, 0},
    {0x1160, 0},      {0x17B4, 0},      {0x17B5, 0},      {0x180E, 0},      {0x1E9E, 0x00DF},
    {0x2061, 0},      {0x2062, 0},      {0x2063, 0},      {0x206A, 0},      {0x206B, 0},
    {0x206C, 0},      {0x206D, 0},      {0x206E, 0},      {0x206F, 0},      {0x2132, 0x214E},
    {0x2183, 0x2184}, {0x3164, 0},      {0xFFA0, 0},      {0x1D173, 0},     {0x1D174, 0},
    {0x1D175, 0},     {0x1D176, 0},     {0x1D177, 0},     {0x1D178, 0},     {0x1D179, 0},
    {0x1D17A, 0},     {0x2F868, 0x36FC}, {0x2F874, 0x5F53}, {0x2F91F, 0x243AB}, {0x2F95F, 0x7AEE},
    {0x2F9BF, 0x45D7},
};

const Remap* find_update(char32_t cp) {
  size_t lo = 0, hi = std::size(kUts46Updates);
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (kUts46Updates[mid].from < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < std::size(kUts46Updates) && kUts46Updates[lo].from == cp ? &kUts46Updates[lo] : nullptr;
}

// `domain` with kUts46Updates applied; a view of `domain` itself when none applies. Ill-formed UTF-8 is
// passed through for ICU to refuse.
std::string_view apply_uts46_updates(std::string_view domain, std::string& scratch) {
  bool changed = false;
  size_t i = 0;
  while (i < domain.size()) {
    size_t len = 1;
    const Remap* update = nullptr;
    if (static_cast<unsigned char>(domain[i]) >= 0x80) {
      const base::Utf8Char c = base::decode_utf8(domain, i);
      len = c.len;
      if (c.valid) update = find_update(c.cp);
    }
    if (update != nullptr && !changed) {
      changed = true;
      scratch.assign(domain.substr(0, i));
    }
    if (changed) {
      if (update == nullptr) {
        scratch.append(domain.substr(i, len));
      } else if (update->to != 0) {
        base::append_utf8(scratch, update->to);
      }
    }
    i += len;
  }
  return changed ? std::string_view(scratch) : domain;
}

bool has_forbidden_domain_code_point(std::string_view s) {
  for (char c : s) {
    if (is_forbidden_domain_code_point(c)) return true;
  }
  return false;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
bool parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) return false;
  }
  percent_encode_append(out, input, EncodeSet::kC0Control);
  return true;
}

// Appends `domain` lower-cased while it holds only ASCII bytes that a domain allows; returns the index of the
// first other byte ('%', a forbidden or a non-ASCII byte), with `out` left as it was, or the size when all
// of it was appended.
size_t append_lower_ascii_domain(std::string_view domain, std::string& out) {
  const size_t start = out.size();
  out.append(domain);
  // Most domains are written in lower case: nothing to change after the copy.
  const size_t first = detail::find_next<NotLowerDomainBytes>(domain, 0);
  if (first == domain.size()) return first;
  char* dst = out.data() + start;
  for (size_t i = first; i < domain.size(); ++i) {
    const uint8_t v = kAsciiDomainTable[static_cast<unsigned char>(domain[i])];
    if (v >= kForbidden) {
      out.resize(start);
      return i;
    }
    dst[i] = static_cast<char>(v);
  }
  return domain.size();
}

// domain_to_ascii into `out` (appending); false on failure.
bool domain_to_ascii_append(std::string_view domain, bool be_strict, std::string& out) {
  if (domain.empty()) return false;
  if (!be_strict) {
    // The standard's shortcut: an ASCII domain is only lower-cased, "xn--" labels included, whose Punycode
    // is not checked (the conformance cases keep "xn--a" and "xn--"). No ICU call.
    const size_t i = append_lower_ascii_domain(domain, out);
    if (i == domain.size()) return true;
    if (kAsciiDomainTable[static_cast<unsigned char>(domain[i])] == kForbidden) {
      // A forbidden code point fails now unless later bytes are non-ASCII, which ICU may map away.
      bool non_ascii = false;
      for (size_t k = i; k < domain.size() && !non_ascii; ++k) non_ascii = static_cast<unsigned char>(domain[k]) >= 0x80;
      if (!non_ascii) return false;
    }
  }
  thread_local std::string result;
  std::string updated;
  domain = apply_uts46_updates(domain, updated);
  uint32_t errors = 0;
  if (!run_icu(uidna_nameToASCII_UTF8, uts46(be_strict), domain, result, errors)) return false;
  if (!be_strict) errors &= ~kLenientIgnored;
  if (errors != 0 || result.empty() || has_forbidden_domain_code_point(result)) return false;
  out += result;
  return true;
}

// The end of the host parser for the ASCII domain at out[start..]: a domain, or an IPv4 address when it
// ends in a number.
std::optional<HostKind> domain_or_ipv4(size_t start, std::string& out) {
  const std::string_view ascii(out.data() + start, out.size() - start);
  if (!ends_in_a_number(ascii)) return HostKind::kDomain;
  auto address = parse_ipv4(ascii);
  out.resize(start);
  if (!address) return std::nullopt;
  serialize_ipv4(*address, out);
  return HostKind::kIpv4;
}

}  // namespace

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  return kAsciiDomainTable[static_cast<unsigned char>(c)] == kForbidden;
}

std::optional<HostKind> parse_host_append(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    out.push_back('[');
    serialize_ipv6(*address, out);
    out.push_back(']');
    return HostKind::kIpv6;
  }
  if (is_opaque) {
    if (!parse_opaque_host(input, out)) return std::nullopt;
    return input.empty() ? HostKind::kEmpty : HostKind::kOpaque;
  }
  const size_t start = out.size();
  // Most hosts are plain ASCII domains: lower-cased in one pass, with no percent-decoding and no ICU call.
  if (input.empty() || append_lower_ascii_domain(input, out) != input.size()) {
    const bool ok = input.find('%') == std::string_view::npos
                        ? domain_to_ascii_append(input, false, out)
                        : domain_to_ascii_append(percent_decode(input), false, out);
    if (!ok) return std::nullopt;
  }
  return domain_or_ipv4(start, out);
}

std::optional<HostKind> parse_lower_ascii_domain_append(std::string_view domain, std::string& out) {
  const size_t start = out.size();
  out.append(domain);
  return domain_or_ipv4(start, out);
}

base::Result<Host> parse_host(std::string_view input, bool is_opaque) {
  Host host;
  auto kind = parse_host_append(input, is_opaque, host.serialized);
  if (!kind) return base::fail("invalid host");
  host.kind = *kind;
  return host;
}

base::Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  std::string out;
  if (!domain_to_ascii_append(domain, be_strict, out)) return base::fail("invalid domain");
  return out;
}

std::string domain_to_unicode(std::string_view domain, bool be_strict) {
  if (is_ascii(domain) && !has_ace_label(domain)) {
    std::string out(domain);
    for (char& c : out) c = base::ascii_lower(c);
    return out;
  }
  const UIDNA* idna = uts46(be_strict);
  std::string updated;
  domain = apply_uts46_updates(domain, updated);
  std::string result;
  uint32_t errors = 0;
  if (run_icu(uidna_nameToUnicodeUTF8, idna, domain, result, errors) &&
      (errors & (UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL)) == 0) {
    return result;
  }
  // Label by label, so a label that does not decode stays as written (UTS #46 keeps it; ICU would not).
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t dot = domain.find('.', start);
    const std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::string decoded;
    uint32_t label_errors = 0;
    if (run_icu(uidna_labelToUnicodeUTF8, idna, label, decoded, label_errors) &&
        (label_errors & (UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL)) == 0) {
      out += decoded;
    } else {
      for (char c : label) out.push_back(base::ascii_lower(c));
    }
    if (dot == std::string_view::npos) break;
    out.push_back('.');
    start = dot + 1;
  }
  return out;
}

}  // namespace quorvel::url
