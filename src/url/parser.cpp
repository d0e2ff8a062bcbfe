#include "url/parser.h"

#include <array>
#include <bit>
#include <cstring>

#include "base/strings.h"
#include "base/utf8.h"
#include "url/byte_scan.h"
#include "url/percent_encoding.h"

namespace quorvel::url {
namespace {

using detail::ByteSet;
using detail::covers;

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII alphanumerics, '+', '-' and '.': the code points of a scheme after its first letter.
constexpr std::array<bool, 256> make_scheme_chars() {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    t[static_cast<size_t>(b)] = is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  }
  return t;
}
constexpr std::array<bool, 256> kSchemeChar = make_scheme_chars();

// Byte classes for copying a component: 0 copy, 1 percent-encode, 2 stop (the component ends here), 3 a
// byte the copy notes as it passes (a path's '/', an authority's ':').
enum : uint8_t { kCopy = 0, kEncode = 1, kStop = 2, kNote = 3 };
using ByteClasses = std::array<uint8_t, 256>;

constexpr ByteClasses make_classes(EncodeSet set, std::string_view stops, std::string_view notes = "") {
  ByteClasses t{};
  for (int b = 0; b < 256; ++b) {
    t[static_cast<size_t>(b)] = (detail::kEncodeSetTable[static_cast<size_t>(b)] & static_cast<uint8_t>(set)) ? kEncode : kCopy;
  }
  for (char c : stops) t[static_cast<unsigned char>(c)] = kStop;
  for (char c : notes) t[static_cast<unsigned char>(c)] = kNote;
  return t;
}

constexpr ByteClasses kPathSpecial = make_classes(EncodeSet::kPath, "/\\?#");
constexpr ByteClasses kPathWholeSpecial = make_classes(EncodeSet::kPath, "\\?#", "/");
constexpr ByteClasses kPathWholeOther = make_classes(EncodeSet::kPath, "?#", "/");
constexpr ByteClasses kPathOther = make_classes(EncodeSet::kPath, "/?#");
constexpr ByteClasses kQuerySpecial = make_classes(EncodeSet::kSpecialQuery, "#");
constexpr ByteClasses kQueryOther = make_classes(EncodeSet::kQuery, "#");
constexpr ByteClasses kFragment = make_classes(EncodeSet::kFragment, "");
// Opaque paths stop at '?' and '#', and spaces need a look at the next byte.
constexpr ByteClasses kOpaquePath = make_classes(EncodeSet::kC0Control, "?# ");

// The end of an authority, with '@' marked as kEncode and ':' as kNote.
constexpr ByteClasses make_authority_classes(std::string_view stops) {
  ByteClasses t{};
  for (char c : stops) t[static_cast<unsigned char>(c)] = kStop;
  t['@'] = kEncode;
  t[':'] = kNote;
  return t;
}
constexpr ByteClasses kAuthoritySpecial = make_authority_classes("/\\?#");
constexpr ByteClasses kAuthorityOther = make_authority_classes("/?#");

// The bytes each table does not simply copy, for the scans.
using PathBytes = ByteSet<0x24, '/', '<', '>', '?', '\\', '^', '`', '{', '}'>;
using PathBytesButSlash = ByteSet<0x24, '<', '>', '?', '\\', '^', '`', '{', '}'>;
using QueryBytes = ByteSet<0x24, '<', '>', '\''>;
using FragmentBytes = ByteSet<0x23, '<', '>', '`'>;
using OpaquePathBytes = ByteSet<0x21, '?', '#'>;
// An authority's scan also notes whether its host is a lower-case ASCII domain.
using AuthorityBytes = detail::NotLowerDomainBytes;

constexpr auto marked_in(const ByteClasses& t) {
  return [&t](unsigned char b) { return t[b] != kCopy; };
}
static_assert(covers<PathBytes>(marked_in(kPathSpecial)) && covers<PathBytes>(marked_in(kPathOther)) &&
              covers<PathBytes>(marked_in(kPathWholeSpecial)) && covers<PathBytes>(marked_in(kPathWholeOther)));
static_assert(covers<PathBytesButSlash>([](unsigned char b) { return b != '/' && kPathWholeSpecial[b] != kCopy; }) &&
              covers<PathBytesButSlash>([](unsigned char b) { return b != '/' && kPathWholeOther[b] != kCopy; }));
static_assert(covers<QueryBytes>(marked_in(kQuerySpecial)) && covers<QueryBytes>(marked_in(kQueryOther)));
static_assert(covers<FragmentBytes>(marked_in(kFragment)));
static_assert(covers<OpaquePathBytes>(marked_in(kOpaquePath)));
static_assert(covers<AuthorityBytes>(marked_in(kAuthoritySpecial)) &&
              covers<AuthorityBytes>(marked_in(kAuthorityOther)));

constexpr char kHexUpper[] = "0123456789ABCDEF";

// Appends in[p..] to out, encoding as `classes` says, up to the first stop byte; returns its index or the
// input's size. `Set` holds at least the bytes `classes` does not copy.
template <class Set>
size_t copy_component(std::string_view in, size_t p, const ByteClasses& classes, std::string& out) {
  const char* data = in.data();
  size_t run = p;  // the bytes from here on are still to be appended
  const size_t q = detail::scan<Set>(in, p, [&](size_t i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    const uint8_t c = classes[byte];
    if (c == kCopy) return true;
    out.append(data + run, i - run);
    run = i;
    if (c == kStop) return false;
    const char enc[3] = {'%', kHexUpper[byte >> 4], kHexUpper[byte & 0xF]};
    out.append(enc, 3);
    run = i + 1;
    return true;
  });
  out.append(data + run, q - run);
  return q;
}

bool is_dot_2e(std::string_view s) { return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E'); }

// https://url.spec.whatwg.org/#single-dot-path-segment
bool is_single_dot(std::string_view s) { return s == "." || is_dot_2e(s); }

// https://url.spec.whatwg.org/#double-dot-path-segment
bool is_double_dot(std::string_view s) {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (s[0] == '.' && is_dot_2e(s.substr(1))) || (is_dot_2e(s.substr(0, 3)) && s[3] == '.');
    case 6: return is_dot_2e(s.substr(0, 3)) && is_dot_2e(s.substr(3));
    default: return false;
  }
}

// Whether the path segment of `in` that starts at `s` is a single- or double-dot segment. A segment ends at
// '/', '?', '#', the end and, in special URLs, '\\'; '.', '%', '2' and 'e' are copied unencoded, so the input's
// segment reads as the serialized one.
bool dot_segment_at(std::string_view in, size_t s, bool special) {
  if (s >= in.size() || (in[s] != '.' && in[s] != '%')) return false;
  size_t e = s;
  while (e < in.size() && e - s <= 6) {
    const char c = in[e];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    ++e;
  }
  const std::string_view segment = in.substr(s, e - s);
  return is_single_dot(segment) || is_double_dot(segment);
}

// Appends the path in[p..] to out in one pass, as copy_component with `classes` whose '/' is kNote; returns the
// index of the stop byte or the input's size, or npos as soon as a segment is a dot segment (out then holds
// part of the path).
size_t copy_path_without_dot_segments(std::string_view in, size_t p, const ByteClasses& classes, bool special,
                                      std::string& out) {
  if (dot_segment_at(in, p, special)) return std::string_view::npos;
  const size_t n = in.size();
  const char* data = in.data();
  size_t run = p;  // the bytes from here on are still to be appended
  for (size_t block_start = p; block_start < n; block_start += 16) {
    // The bytes to look at: those the table does not copy, and a '/' only before a '.' or '%'.
    const auto block = detail::load_block16(in, block_start);
    const uint32_t slashes = detail::set_bits<ByteSet<0, '/'>>(block);
    uint32_t bits = detail::set_bits<PathBytesButSlash>(block) |
                    (slashes & (detail::set_bits<ByteSet<0, '.', '%'>>(block) >> 1));
    if ((slashes & 0x8000) != 0 && block_start + 16 < n && (data[block_start + 16] == '.' || data[block_start + 16] == '%')) {
      bits |= 0x8000;
    }
    for (; bits != 0; bits &= bits - 1) {
      const size_t i = block_start + static_cast<size_t>(std::countr_zero(bits));
      const auto byte = static_cast<unsigned char>(data[i]);
      const uint8_t c = classes[byte];
      if (c == kCopy) continue;
      if (c == kNote) {  // a '/' before a '.' or '%'
        if (dot_segment_at(in, i + 1, special)) return std::string_view::npos;
        continue;
      }
      out.append(data + run, i - run);
      if (c == kStop) return i;
      const char enc[3] = {'%', kHexUpper[byte >> 4], kHexUpper[byte & 0xF]};
      out.append(enc, 3);
      run = i + 1;
    }
  }
  out.append(data + run, n - run);
  return n;
}

// https://url.spec.whatwg.org/#windows-drive-letter
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The path's first segment is a normalized Windows drive letter ("/C:" or "/C:/...").
bool path_starts_with_drive(std::string_view path) {
  return path.size() >= 3 && path[0] == '/' && is_alpha(path[1]) && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/');
}

// --- Input preparation -------------------------------------------------------------------------------

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Leading and trailing C0 controls and spaces removed, every tab and newline removed, ill-formed UTF-8
// replaced. Returns a view of `input` when nothing changes, else of `scratch`.
std::string_view prepare_input(std::string_view input, std::string& scratch) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  // Most inputs are ASCII without controls: nothing to change.
  if (detail::find_next<ByteSet<0x20>>(input, 0) == input.size()) return input;
  // Eight bytes a step: any byte above 0x7F, and any byte below 0x20 (then look for tabs and newlines).
  uint64_t high = 0;
  uint64_t low = 0;
  size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, input.data() + i, 8);
    high |= w;
    low |= (w - 0x2020202020202020ull) & ~w;
  }
  for (; i < input.size(); ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    high |= b;
    low |= b < 0x20 ? 0x80 : 0;
  }
  const bool has_non_ascii = (high & 0x8080808080808080ull) != 0;
  const bool has_tab_or_newline = (low & 0x8080808080808080ull) != 0 &&
                                  (std::memchr(input.data(), '\t', input.size()) != nullptr ||
                                   std::memchr(input.data(), '\n', input.size()) != nullptr ||
                                   std::memchr(input.data(), '\r', input.size()) != nullptr);
  const bool bad_utf8 = has_non_ascii && !base::is_valid_utf8(input);
  if (!has_tab_or_newline && !bad_utf8) return input;
  // Bad UTF-8 is replaced before tabs and newlines go, as if the input had been decoded first.
  std::string decoded;
  if (bad_utf8) {
    // Each maximal ill-formed subpart becomes U+FFFD, as the WHATWG UTF-8 decoder reads it.
    decoded = base::replace_invalid_utf8(input);
    input = decoded;
  }
  scratch.clear();
  scratch.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') scratch.push_back(c);
  }
  return scratch;
}

}  // namespace

// --- The parser -------------------------------------------------------------------------------------------

std::optional<Url> UrlParser::parse(std::string_view input, const Url* base) {
  Url url;
  if (!parse_into(input, base, url)) return std::nullopt;
  return url;
}

bool UrlParser::parse_into(std::string_view input, const Url* base, Url& url) {
  if (!url.href_.empty()) {
    // A used record: every field back to its start, the buffer kept.
    std::string buffer = std::move(url.href_);
    buffer.clear();
    url = Url();
    url.href_ = std::move(buffer);
  }
  std::string scratch;
  UrlParser parser(prepare_input(input, scratch), base, url);
  return parser.run();
}

bool UrlParser::run() {
  url_.href_.reserve(n_ + (base_ ? base_->href_.size() : 0) + 8);
  // Most URLs start with "https:" or "http:" as they are written here.
  for (const std::string_view scheme : {std::string_view("https"), std::string_view("http")}) {
    if (n_ > scheme.size() && in_[scheme.size()] == ':' && in_.starts_with(scheme)) {
      url_.href_.append(in_.data(), scheme.size() + 1);
      url_.scheme_end_ = static_cast<uint32_t>(scheme.size());
      scheme_ = scheme.size() == 5 ? Scheme::kHttps : Scheme::kHttp;
      special_ = url_.special_ = true;
      return after_scheme(scheme.size() + 1);
    }
  }
  // Scheme start and scheme states: an ASCII letter, then letters, digits, '+', '-', '.', up to ':'.
  if (n_ > 0 && is_alpha(in_[0])) {
    size_t q = 1;
    bool upper = in_[0] <= 'Z';
    while (q < n_ && kSchemeChar[static_cast<unsigned char>(in_[q])]) {
      upper |= in_[q] >= 'A' && in_[q] <= 'Z';
      ++q;
    }
    if (q < n_ && in_[q] == ':') {
      std::string& out = url_.href_;
      out.append(in_.data(), q);
      if (upper) {
        for (size_t i = 0; i < q; ++i) out[i] = base::ascii_lower(out[i]);
      }
      set_scheme(out);
      out.push_back(':');
      return after_scheme(q + 1);
    }
  }
  return no_scheme();
}

void UrlParser::set_scheme(std::string_view s) {
  url_.scheme_end_ = static_cast<uint32_t>(s.size());
  scheme_ = Scheme::kOther;
  switch (s.size()) {
    case 2:
      if (s == "ws") scheme_ = Scheme::kWs;
      break;
    case 3:
      if (s == "wss") scheme_ = Scheme::kWss;
      else if (s == "ftp") scheme_ = Scheme::kFtp;
      break;
    case 4:
      if (s == "http") scheme_ = Scheme::kHttp;
      else if (s == "file") scheme_ = Scheme::kFile;
      break;
    case 5:
      if (s == "https") scheme_ = Scheme::kHttps;
      break;
    default:
      break;
  }
  special_ = scheme_ != Scheme::kOther;
  url_.special_ = special_;
}

bool UrlParser::after_scheme(size_t p) {
  if (scheme_ == Scheme::kFile) return file(p);
  if (special_) {
    if (base_ && base_->scheme() == url_.scheme()) {
      // Special relative or authority state.
      if (at(p) == '/' && at(p + 1) == '/') return ignore_slashes(p + 2);
      return relative(p);
    }
    // Special authority slashes state (missing slashes are a validation error only).
    return ignore_slashes(p);
  }
  if (at(p) == '/') {
    // Path or authority state.
    if (at(p + 1) == '/') return authority(p + 2);
    url_.path_start_ = static_cast<uint32_t>(url_.href_.size());
    url_.authority_end_ = url_.scheme_end_ + 1;
    set_null_host_offsets();
    return path(p + 1);
  }
  return opaque_path(p);
}

bool UrlParser::no_scheme() {
  if (base_ == nullptr) return false;
  std::string& out = url_.href_;
  const std::string_view base_scheme = base_->scheme();
  if (base_->opaque_path_) {
    if (is_end(0) || in_[0] != '#') return false;
    out.assign(base_scheme);
    set_scheme(base_scheme);
    out.push_back(':');
    url_.authority_end_ = url_.scheme_end_ + 1;
    set_null_host_offsets();
    url_.opaque_path_ = true;
    url_.path_start_ = static_cast<uint32_t>(out.size());
    out += base_->path_view();
    copy_query(*base_);
    return fragment(1);
  }
  out.assign(base_scheme);
  set_scheme(base_scheme);
  out.push_back(':');
  if (scheme_ == Scheme::kFile) return file(0);
  return relative(0);
}

bool UrlParser::relative(size_t p) {
  const char c = at(p);
  if (!is_end(p) && (c == '/' || (special_ && c == '\\'))) return relative_slash(p + 1);
  copy_authority(*base_);
  std::string& out = url_.href_;
  url_.path_start_ = static_cast<uint32_t>(out.size());
  out += base_->path_view();
  if (is_end(p)) {
    copy_query(*base_);
    return finish();
  }
  if (c == '?') return query(p + 1);
  if (c == '#') {
    copy_query(*base_);
    return fragment(p + 1);
  }
  shorten_path();
  return path(p);
}

bool UrlParser::relative_slash(size_t p) {
  const char c = at(p);
  if (special_ && (c == '/' || c == '\\')) return ignore_slashes(p + 1);
  if (c == '/') return authority(p + 1);
  copy_authority(*base_);
  url_.path_start_ = static_cast<uint32_t>(url_.href_.size());
  return path(p);
}

bool UrlParser::ignore_slashes(size_t p) {
  while (p < n_ && (in_[p] == '/' || in_[p] == '\\')) ++p;
  return authority(p);
}

bool UrlParser::authority(size_t p) {
  size_t last_at = std::string_view::npos;
  size_t colon = std::string_view::npos;  // the first ':' after the last '@'
  size_t not_lower = std::string_view::npos;  // after the last '@', the first byte a lower-case ASCII domain lacks
  const ByteClasses& classes = special_ ? kAuthoritySpecial : kAuthorityOther;
  const auto* data = reinterpret_cast<const unsigned char*>(in_.data());
  const size_t end = detail::scan<AuthorityBytes>(in_, p, [&](size_t i) {
    const uint8_t c = classes[data[i]];
    if (c == kNote) {
      if (colon == std::string_view::npos) colon = i;
    } else if (c == kEncode) {  // '@'
      last_at = i;
      colon = not_lower = std::string_view::npos;
    } else if (c == kCopy && not_lower == std::string_view::npos) {
      not_lower = i;
    }
    return c != kStop;
  });
  std::string& out = url_.href_;
  out += "//";
  url_.username_start_ = static_cast<uint32_t>(out.size());
  size_t host_begin = p;
  if (last_at != std::string_view::npos) {
    if (last_at + 1 == end) return false;  // credentials without a host
    // Every '@' before the last is part of the credentials (encoded as "%40"); the first ':' splits them.
    const std::string_view userinfo = in_.substr(p, last_at - p);
    const size_t colon = userinfo.find(':');
    percent_encode_append(out, userinfo.substr(0, colon), EncodeSet::kUserinfo);
    url_.username_end_ = static_cast<uint32_t>(out.size());
    if (colon != std::string_view::npos && colon + 1 < userinfo.size()) {
      out.push_back(':');
      url_.password_start_ = static_cast<uint32_t>(out.size());
      percent_encode_append(out, userinfo.substr(colon + 1), EncodeSet::kUserinfo);
    } else {
      url_.password_start_ = static_cast<uint32_t>(out.size());
    }
    url_.password_end_ = static_cast<uint32_t>(out.size());
    if (url_.has_credentials()) out.push_back('@');
    host_begin = last_at + 1;
  } else {
    url_.username_end_ = url_.password_start_ = url_.password_end_ = url_.username_start_;
  }
  return host(host_begin, end, colon, not_lower);
}

bool UrlParser::host(size_t p, size_t end, size_t first_colon, size_t first_not_lower) {
  // Host state: a ':' outside brackets starts the port. Outside an IPv6 literal any '[' fails the host or the
  // port anyway, so the first ':' decides.
  size_t colon = first_colon;
  if (p < end && in_[p] == '[') {
    colon = std::string_view::npos;
    bool inside_brackets = false;
    for (size_t q = p; q < end; ++q) {
      const char c = in_[q];
      if (c == ':' && !inside_brackets) {
        colon = q;
        break;
      }
      if (c == '[') inside_brackets = true;
      else if (c == ']') inside_brackets = false;
    }
  }
  const size_t host_end = colon == std::string_view::npos ? end : colon;
  if (host_end == p && (colon != std::string_view::npos || special_)) return false;
  std::string& out = url_.href_;
  url_.host_start_ = static_cast<uint32_t>(out.size());
  const std::string_view input = in_.substr(p, host_end - p);
  const bool lower_ascii = special_ && (first_not_lower == std::string_view::npos || first_not_lower >= host_end);
  const auto kind = lower_ascii ? parse_lower_ascii_domain_append(input, out) : parse_host_append(input, !special_, out);
  if (!kind) return false;
  url_.host_end_ = static_cast<uint32_t>(out.size());
  url_.has_host_ = true;
  url_.host_kind_ = *kind;
  if (colon != std::string_view::npos && colon + 1 < end) {
    // Port state: only digits up to the end of the authority.
    uint32_t port = 0;
    for (size_t q = colon + 1; q < end; ++q) {
      if (!is_digit(in_[q])) return false;
      port = port * 10 + static_cast<uint32_t>(in_[q] - '0');
      if (port > 65535) return false;
    }
    const auto dflt = default_port(url_.scheme());
    if (!dflt || *dflt != port) {
      url_.port_ = static_cast<uint16_t>(port);
      out.push_back(':');
      out += std::to_string(port);
    }
  }
  url_.authority_end_ = static_cast<uint32_t>(out.size());
  return path_start(end);
}

bool UrlParser::file(size_t p) {
  const char c = at(p);
  if (c == '/' || c == '\\') return file_slash(p + 1);
  std::string& out = url_.href_;
  if (base_ && base_->scheme() == "file") {
    copy_authority(*base_);
    url_.path_start_ = static_cast<uint32_t>(out.size());
    out += base_->path_view();
    if (is_end(p)) {
      copy_query(*base_);
      return finish();
    }
    if (c == '?') return query(p + 1);
    if (c == '#') {
      copy_query(*base_);
      return fragment(p + 1);
    }
    if (!starts_with_windows_drive_letter(p)) {
      shorten_path();
    } else {
      out.resize(url_.path_start_);
    }
    return path(p);
  }
  set_empty_host();
  url_.path_start_ = static_cast<uint32_t>(out.size());
  return path(p);
}

bool UrlParser::file_slash(size_t p) {
  const char c = at(p);
  if (c == '/' || c == '\\') return file_host(p + 1);
  std::string& out = url_.href_;
  if (base_ && base_->scheme() == "file") {
    copy_authority(*base_);
    url_.path_start_ = static_cast<uint32_t>(out.size());
    const std::string_view base_path = base_->path_view();
    if (!starts_with_windows_drive_letter(p) && path_starts_with_drive(base_path)) out += base_path.substr(0, 3);
    return path(p);
  }
  set_empty_host();
  url_.path_start_ = static_cast<uint32_t>(out.size());
  return path(p);
}

bool UrlParser::file_host(size_t p) {
  size_t end = p;
  while (end < n_ && in_[end] != '/' && in_[end] != '\\' && in_[end] != '?' && in_[end] != '#') ++end;
  const std::string_view buffer = in_.substr(p, end - p);
  std::string& out = url_.href_;
  if (is_windows_drive_letter(buffer)) {
    // The drive letter is the path's first segment, not a host.
    set_empty_host();
    url_.path_start_ = static_cast<uint32_t>(out.size());
    return path(p);
  }
  if (buffer.empty()) {
    set_empty_host();
    return path_start(end);
  }
  out += "//";
  url_.username_start_ = url_.username_end_ = url_.password_start_ = url_.password_end_ = url_.host_start_ =
      static_cast<uint32_t>(out.size());
  const auto kind = parse_host_append(buffer, false, out);
  if (!kind) return false;
  url_.host_kind_ = *kind;
  if (std::string_view(out).substr(url_.host_start_) == "localhost") {
    out.resize(url_.host_start_);
    url_.host_kind_ = HostKind::kEmpty;
  }
  url_.host_end_ = url_.authority_end_ = static_cast<uint32_t>(out.size());
  url_.has_host_ = true;
  return path_start(end);
}

bool UrlParser::path_start(size_t p) {
  url_.path_start_ = static_cast<uint32_t>(url_.href_.size());
  if (special_) {
    if (at(p) == '/' || at(p) == '\\') ++p;
    return path(p);
  }
  if (is_end(p)) return finish();
  const char c = in_[p];
  if (c == '?') return query(p + 1);
  if (c == '#') return fragment(p + 1);
  return path(c == '/' ? p + 1 : p);
}

bool UrlParser::path(size_t p) {
  std::string& out = url_.href_;
  const ByteClasses& classes = special_ ? kPathSpecial : kPathOther;
  if (scheme_ != Scheme::kFile) {
    // The whole path in one copy when no segment is a dot segment and no '\\' needs turning into '/';
    // otherwise segment by segment below.
    const size_t start = out.size();
    out.push_back('/');
    const size_t q =
        copy_path_without_dot_segments(in_, p, special_ ? kPathWholeSpecial : kPathWholeOther, special_, out);
    if (q != std::string_view::npos && (q >= n_ || in_[q] != '\\')) {
      if (q >= n_) return finish();
      if (in_[q] == '?') return query(q + 1);
      return fragment(q + 1);
    }
    out.resize(start);
  }
  while (true) {
    const size_t segment_start = out.size();
    out.push_back('/');
    const size_t q = copy_component<PathBytes>(in_, p, classes, out);
    const std::string_view segment = std::string_view(out).substr(segment_start + 1);
    const bool at_slash = q < n_ && (in_[q] == '/' || (special_ && in_[q] == '\\'));
    if (is_double_dot(segment)) {
      out.resize(segment_start);
      shorten_path();
      if (!at_slash) out.push_back('/');
    } else if (is_single_dot(segment)) {
      out.resize(segment_start);
      if (!at_slash) out.push_back('/');
    } else if (scheme_ == Scheme::kFile && segment_start == url_.path_start_ && is_windows_drive_letter(segment)) {
      out[segment_start + 2] = ':';
    }
    if (q >= n_) return finish();
    if (in_[q] == '?') return query(q + 1);
    if (in_[q] == '#') return fragment(q + 1);
    p = q + 1;
  }
}

bool UrlParser::opaque_path(size_t p) {
  std::string& out = url_.href_;
  url_.authority_end_ = url_.scheme_end_ + 1;
  set_null_host_offsets();
  url_.opaque_path_ = true;
  url_.path_start_ = static_cast<uint32_t>(out.size());
  while (true) {
    const size_t q = copy_component<OpaquePathBytes>(in_, p, kOpaquePath, out);
    if (q >= n_) return finish();
    const char c = in_[q];
    if (c == '?') return query(q + 1);
    if (c == '#') return fragment(q + 1);
    // A space right before the query or fragment is encoded, so the path cannot end in a space.
    const char next = at(q + 1);
    out += (next == '?' || next == '#') ? "%20" : " ";
    p = q + 1;
  }
}

bool UrlParser::query(size_t p) {
  std::string& out = url_.href_;
  url_.path_end_ = static_cast<uint32_t>(out.size());
  url_.has_query_ = true;
  out.push_back('?');
  const size_t q = copy_component<QueryBytes>(in_, p, special_ ? kQuerySpecial : kQueryOther, out);
  url_.query_end_ = static_cast<uint32_t>(out.size());
  if (q < n_) return fragment(q + 1);
  return finish();
}

bool UrlParser::fragment(size_t p) {
  std::string& out = url_.href_;
  if (!url_.has_query_) url_.path_end_ = static_cast<uint32_t>(out.size());
  url_.query_end_ = static_cast<uint32_t>(out.size());
  url_.has_fragment_ = true;
  out.push_back('#');
  copy_component<FragmentBytes>(in_, p, kFragment, out);
  return finish();
}

bool UrlParser::finish() {
  std::string& out = url_.href_;
  if (!url_.has_fragment_) {
    if (!url_.has_query_) url_.path_end_ = static_cast<uint32_t>(out.size());
    url_.query_end_ = static_cast<uint32_t>(out.size());
  }
  if (!url_.has_host_ && !url_.opaque_path_ && url_.path_end_ - url_.path_start_ > 1 &&
      out[url_.path_start_] == '/' && out[url_.path_start_ + 1] == '/') {
    // A path whose first segment is empty would read back as a host: "/." keeps it a path.
    out.insert(url_.path_start_, "/.");
    url_.path_start_ += 2;
    url_.path_end_ += 2;
    url_.query_end_ += 2;
  }
  return true;
}

void UrlParser::copy_authority(const Url& from) {
  std::string& out = url_.href_;
  const uint32_t from_start = from.scheme_end_ + 1;
  const uint32_t to_start = static_cast<uint32_t>(out.size());
  out.append(from.href_, from_start, from.authority_end_ - from_start);
  auto moved = [&](uint32_t offset) { return offset - from_start + to_start; };
  url_.username_start_ = moved(from.username_start_);
  url_.username_end_ = moved(from.username_end_);
  url_.password_start_ = moved(from.password_start_);
  url_.password_end_ = moved(from.password_end_);
  url_.host_start_ = moved(from.host_start_);
  url_.host_end_ = moved(from.host_end_);
  url_.authority_end_ = moved(from.authority_end_);
  url_.has_host_ = from.has_host_;
  url_.host_kind_ = from.host_kind_;
  url_.port_ = from.port_;
}

void UrlParser::copy_query(const Url& from) {
  if (!from.has_query_) return;
  std::string& out = url_.href_;
  url_.path_end_ = static_cast<uint32_t>(out.size());
  url_.has_query_ = true;
  out.append(from.href_, from.path_end_, from.query_end_ - from.path_end_);
  url_.query_end_ = static_cast<uint32_t>(out.size());
}

void UrlParser::set_empty_host() {
  std::string& out = url_.href_;
  out += "//";
  url_.username_start_ = url_.username_end_ = url_.password_start_ = url_.password_end_ = url_.host_start_ =
      url_.host_end_ = url_.authority_end_ = static_cast<uint32_t>(out.size());
  url_.has_host_ = true;
  url_.host_kind_ = HostKind::kEmpty;
}

void UrlParser::set_null_host_offsets() {
  url_.username_start_ = url_.username_end_ = url_.password_start_ = url_.password_end_ = url_.host_start_ =
      url_.host_end_ = url_.authority_end_;
  url_.has_host_ = false;
}

void UrlParser::shorten_path() {
  std::string& out = url_.href_;
  const std::string_view path = std::string_view(out).substr(url_.path_start_);
  if (scheme_ == Scheme::kFile && path.size() == 3 && path_starts_with_drive(path)) return;
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) out.resize(url_.path_start_ + slash);
}

bool UrlParser::starts_with_windows_drive_letter(size_t p) const {
  if (n_ - p < 2 || p >= n_) return false;
  if (!is_alpha(in_[p]) || (in_[p + 1] != ':' && in_[p + 1] != '|')) return false;
  if (n_ - p == 2) return true;
  const char c = in_[p + 2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// --- Url's parse entry points ----------------------------------------------------------------------------

// A base longer than this (a long data: URL, say) gives its buffer back after use.
constexpr size_t kKeptBaseCapacity = 4096;

base::Result<Url> Url::parse(std::string_view input, const Url* base) {
  Url url;
  if (!UrlParser::parse_into(input, base, url)) return base::fail("invalid URL");
  return url;
}

base::Result<Url> Url::parse(std::string_view input, std::string_view base) {
  // The base is parsed into a buffer kept by the thread, sparing an allocation for each link of a page.
  thread_local Url base_url;
  if (!UrlParser::parse_into(base, nullptr, base_url)) {
    base_url = Url();
    return base::fail(base::Error("invalid URL", {"invalid base URL"}));
  }
  auto url = parse(input, &base_url);
  if (base_url.href_.capacity() > kKeptBaseCapacity) base_url = Url();
  return url;
}

bool Url::can_parse(std::string_view input, const Url* base) { return UrlParser::parse(input, base).has_value(); }

}  // namespace quorvel::url
