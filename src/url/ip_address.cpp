#include "url/ip_address.h"

#include "base/strings.h"

namespace quorvel::url {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Numbers beyond this are all "too large" alike, so parsing saturates here instead of overflowing.
constexpr uint64_t kSaturated = uint64_t{1} << 40;

// https://url.spec.whatwg.org/#ipv4-number-parser (the validation-error flag is not needed here).
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  uint64_t value = 0;
  for (char c : input) {
    int d = base::ascii_hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (value > kSaturated) value = kSaturated;
  }
  return value;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) {
  // The last label, ignoring one trailing empty label (a trailing dot).
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (domain.empty()) return false;
  // A number ends in a digit, a hexadecimal letter or the 'x' of "0x": most domains end in another letter.
  if (base::ascii_hex_value(domain.back()) < 0 && domain.back() != 'x' && domain.back() != 'X') return false;
  const size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  // Every number, decimal, octal ("017") or hexadecimal ("0x1f"), starts with a digit: most domains end here.
  if (last.empty() || !is_digit(last[0])) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<Ipv4Address> parse_ipv4(std::string_view input) {
  std::string_view parts[4];
  size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  // An input of only "." leaves one empty part, which the number parser refuses.
  size_t start = 0;
  while (true) {
    const size_t dot = input.find('.', start);
    if (count == 4) return std::nullopt;
    parts[count++] = input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  uint64_t numbers[4];
  for (size_t i = 0; i < count; ++i) {
    auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  uint64_t ipv4 = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<Ipv4Address>(ipv4);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  int piece_index = 0;
  int compress = -1;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> char { return i < n ? input[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (p < n) {
    if (piece_index == 8) return std::nullopt;
    if (input[p] == ':') {
      if (compress >= 0) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && p < n && base::ascii_hex_value(input[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(base::ascii_hex_value(input[p]));
      ++p;
      ++length;
    }
    if (p < n && input[p] == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (p >= n || !is_digit(input[p])) return std::nullopt;
        while (p < n && is_digit(input[p])) {
          const int number = input[p] - '0';
          if (ipv4_piece < 0) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[static_cast<size_t>(piece_index)] =
            static_cast<uint16_t>(address[static_cast<size_t>(piece_index)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (p < n && input[p] == ':') {
      ++p;
      if (p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    address[static_cast<size_t>(piece_index)] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress >= 0) {
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<size_t>(piece_index)], address[static_cast<size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv4(Ipv4Address address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
}

void serialize_ipv6(const Ipv6Address& address, std::string& out) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    const uint16_t piece = address[static_cast<size_t>(i)];
    if (ignore0 && piece == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (piece >> shift) & 0xF;
      if (d != 0 || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

}  // namespace quorvel::url
