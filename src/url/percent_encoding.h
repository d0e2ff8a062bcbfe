// Percent-encoding and -decoding of URL components.
// https://url.spec.whatwg.org/#percent-encoded-bytes
// "A percent-encoded byte is U+0025 (%), followed by two ASCII hex digits."
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::url {

// The standard's percent-encode sets (https://url.spec.whatwg.org/#c0-control-percent-encode-set and the
// sets after it). Every set holds the C0 controls and every byte above 0x7E, so UTF-8 input can be
// encoded byte by byte.
enum class EncodeSet : uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
  kFormUrlencoded = 1 << 7,
};

namespace detail {

constexpr uint8_t bit(EncodeSet s) { return static_cast<uint8_t>(s); }

constexpr std::array<uint8_t, 256> make_encode_set_table() {
  std::array<uint8_t, 256> t{};
  auto add = [&t](unsigned char c, uint8_t sets) { t[c] = static_cast<uint8_t>(t[c] | sets); };
  // Each set is a smaller one plus some bytes, so a byte added to a set is added to all larger ones.
  const uint8_t from_query = bit(EncodeSet::kQuery) | bit(EncodeSet::kSpecialQuery) | bit(EncodeSet::kPath) |
                             bit(EncodeSet::kUserinfo) | bit(EncodeSet::kComponent) |
                             bit(EncodeSet::kFormUrlencoded);
  const uint8_t from_path = bit(EncodeSet::kPath) | bit(EncodeSet::kUserinfo) | bit(EncodeSet::kComponent) |
                            bit(EncodeSet::kFormUrlencoded);
  const uint8_t from_userinfo = bit(EncodeSet::kUserinfo) | bit(EncodeSet::kComponent) |
                                bit(EncodeSet::kFormUrlencoded);
  const uint8_t from_component = bit(EncodeSet::kComponent) | bit(EncodeSet::kFormUrlencoded);
  // C0 controls and everything above U+007E are in every set.
  for (int c = 0; c < 0x20; ++c) add(static_cast<unsigned char>(c), 0xFF);
  for (int c = 0x7F; c < 0x100; ++c) add(static_cast<unsigned char>(c), 0xFF);
  // Fragment: space, ", <, >, `.
  for (unsigned char c : {' ', '"', '<', '>', '`'}) add(c, bit(EncodeSet::kFragment));
  // Query: space, ", #, <, >; special-query adds '.
  for (unsigned char c : {' ', '"', '#', '<', '>'}) add(c, from_query);
  add('\'', bit(EncodeSet::kSpecialQuery));
  // Path: query plus ?, ^, `, {, }.
  for (unsigned char c : {'?', '^', '`', '{', '}'}) add(c, from_path);
  // Userinfo: path plus /, :, ;, =, @, [ to ^, |.
  for (unsigned char c : {'/', ':', ';', '=', '@', '[', '\\', ']', '^', '|'}) add(c, from_userinfo);
  // Component: userinfo plus $ to &, +, ','.
  for (unsigned char c : {'$', '%', '&', '+', ','}) add(c, from_component);
  // application/x-www-form-urlencoded: component plus !, ' to ), ~.
  for (unsigned char c : {'!', '\'', '(', ')', '~'}) add(c, bit(EncodeSet::kFormUrlencoded));
  return t;
}

// Byte -> the sets that hold it, as a bit mask of EncodeSet values.
inline constexpr std::array<uint8_t, 256> kEncodeSetTable = make_encode_set_table();

}  // namespace detail

inline bool in_encode_set(unsigned char byte, EncodeSet set) {
  return (detail::kEncodeSetTable[byte] & static_cast<uint8_t>(set)) != 0;
}

// https://url.spec.whatwg.org/#string-utf-8-percent-encode: appends `utf8` to `out`, each byte in `set`
// written as "%XX" (upper-case hex). `utf8` is taken as valid UTF-8.
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set);
std::string percent_encode(std::string_view utf8, EncodeSet set);

// https://url.spec.whatwg.org/#percent-decode: "%XX" with two hex digits becomes that byte; every other
// byte, a lone '%' included, stays as it is. The result may not be valid UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace quorvel::url
