#include "url/host.h"

#include <unicode/uidna.h>

#include <string>

#include "url/ip_address.h"
#include "url/percent_encoding.h"

namespace quorvel::url {
namespace {

constexpr char to_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool has_ace_label(std::string_view domain) {
  size_t start = 0;
  while (start <= domain.size()) {
    if (domain.size() - start >= 4 && to_lower_ascii(domain[start]) == 'x' &&
        to_lower_ascii(domain[start + 1]) == 'n' && domain[start + 2] == '-' && domain[start + 3] == '-') {
      return true;
    }
    const size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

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

// domain_to_ascii into `out` (appending); false on failure.
bool domain_to_ascii_append(std::string_view domain, bool be_strict, std::string& out) {
  if (domain.empty()) return false;
  if (!be_strict && is_ascii(domain)) {
    // The standard's shortcut: an ASCII domain is only lower-cased, "xn--" labels included, whose Punycode
    // is not checked (the conformance cases keep "xn--a" and "xn--"). No ICU call.
    const size_t start = out.size();
    out.resize(start + domain.size());
    char* dst = out.data() + start;
    for (size_t i = 0; i < domain.size(); ++i) {
      const char c = domain[i];
      if (is_forbidden_domain_code_point(c)) {
        out.resize(start);
        return false;
      }
      dst[i] = to_lower_ascii(c);
    }
    return true;
  }
  thread_local std::string result;
  uint32_t errors = 0;
  if (!run_icu(uidna_nameToASCII_UTF8, uts46(be_strict), domain, result, errors)) return false;
  if (!be_strict) errors &= ~kLenientIgnored;
  if (errors != 0 || result.empty() || has_forbidden_domain_code_point(result)) return false;
  out += result;
  return true;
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
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || u <= 0x1F || c == '%' || u == 0x7F;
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
  bool ok;
  if (input.find('%') == std::string_view::npos) {
    ok = domain_to_ascii_append(input, false, out);
  } else {
    ok = domain_to_ascii_append(percent_decode(input), false, out);
  }
  if (!ok) return std::nullopt;
  const std::string_view ascii(out.data() + start, out.size() - start);
  if (ends_in_a_number(ascii)) {
    auto address = parse_ipv4(ascii);
    out.resize(start);
    if (!address) return std::nullopt;
    serialize_ipv4(*address, out);
    return HostKind::kIpv4;
  }
  return HostKind::kDomain;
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
    for (char& c : out) c = to_lower_ascii(c);
    return out;
  }
  const UIDNA* idna = uts46(be_strict);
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
      for (char c : label) out.push_back(to_lower_ascii(c));
    }
    if (dot == std::string_view::npos) break;
    out.push_back('.');
    start = dot + 1;
  }
  return out;
}

}  // namespace quorvel::url
