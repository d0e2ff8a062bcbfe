#include "url/percent_encoding.h"

#include "base/strings.h"

namespace quorvel::url {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set) {
  const uint8_t mask = static_cast<uint8_t>(set);
  size_t run_start = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((detail::kEncodeSetTable[byte] & mask) == 0) continue;
    out.append(utf8.data() + run_start, i - run_start);
    const char enc[3] = {'%', kHexUpper[byte >> 4], kHexUpper[byte & 0xF]};
    out.append(enc, 3);
    run_start = i + 1;
  }
  out.append(utf8.data() + run_start, utf8.size() - run_start);
}

std::string percent_encode(std::string_view utf8, EncodeSet set) {
  std::string out;
  out.reserve(utf8.size());
  percent_encode_append(out, utf8, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c == '%' && i + 2 < input.size()) {
      const int hi = base::ascii_hex_value(input[i + 1]);
      const int lo = base::ascii_hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

}  // namespace quorvel::url
