// Inline icon addresses: decoding, the type read from the bytes, and the two size limits at their edges.
#include <gtest/gtest.h>

#include <sodium.h>

#include "verdict/favicon_address.h"

namespace quorvel::verdict {
namespace {

std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

const std::string kGif = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00\x00", 14);  // R0lGODlhAQABAAAAAAA=
const std::string kWebp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

TEST(InlineIcon, TypeComesFromTheBytesNotTheAddress) {
  struct Case {
    std::string href;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      // Declared PNG, really a GIF.
      {"data:image/png;base64," + b64(kGif), "data:image/gif;base64," + b64(kGif)},
      {"data:image/x-icon;base64," + b64(kPng), "data:image/png;base64," + b64(kPng)},
      // Percent-escaped SVG text.
      {"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg'%3E%3C/svg%3E",
       "data:image/svg+xml;base64," + b64("<svg xmlns='http://www.w3.org/2000/svg'></svg>")},
      // Byte-order mark and blank lines before <svg>.
      {"data:image/svg+xml;base64," + b64("\xef\xbb\xbf\r\n\n \t<svg/>"),
       "data:image/svg+xml;base64," + b64("\xef\xbb\xbf\r\n\n \t<svg/>")},
      {"data:image/svg+xml,%3C%3Fxml version='1.0'%3F%3E", "data:image/svg+xml;base64," + b64("<?xml version='1.0'?>")},
      // ";BASE64" in upper case is still base64; blanks inside the base64 text are removed.
      {"data:image/gif;BASE64," + b64(kGif), "data:image/gif;base64," + b64(kGif)},
      {"data:image/gif;base64,R0lG\r\nODlh AQAB\tAAAA\fAAA=", "data:image/gif;base64," + b64(kGif)},
      // Three bytes FF D8 FF are JPEG; two are nothing.
      {"data:image/jpeg;base64," + b64("\xff\xd8\xff"), "data:image/jpeg;base64,/9j/"},
      {"data:image/jpeg;base64," + b64("\xff\xd8"), std::nullopt},
      {"data:,%FF%D8%FF%E0", "data:image/jpeg;base64,/9j/4A=="},
      {"data:;base64," + b64(std::string("\0\0\1\0\1\0", 6)), "data:image/x-icon;base64,AAABAAEA"},
      {"data:;base64," + b64(kWebp), "data:image/webp;base64," + b64(kWebp)},
      // Missing padding, a non-canonical last character, no comma, no known type.
      {"data:image/gif;base64," + b64(kGif).substr(0, b64(kGif).size() - 1), std::nullopt},
      {"data:image/jpeg;base64,/9j/4B==", std::nullopt},
      {"data:image/gif;base64", std::nullopt},
      {"data:text/html,<script>alert(1)</script>", std::nullopt},
      {"data:image/svg+xml, <svg", "data:image/svg+xml;base64," + b64(" <svg")},
      {"data:image/svg+xml, <sv", std::nullopt},
      {"DATA:image/gif;base64," + b64(kGif), std::nullopt},
      {"https://a.example/f.ico", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inline_icon_address(c.href), c.want) << c.href;
  }
}

TEST(InlineIcon, PercentDecodingKeepsWhatIsNotAnEscape) {
  EXPECT_EQ(decode_data_address(",a%41%4a%4A%%4%g1%"), "aAJJ%%4%g1%");
  EXPECT_EQ(decode_data_address("image/png,%"), "%");
  EXPECT_EQ(decode_data_address("image/png;base64,"), "");
  EXPECT_EQ(decode_data_address("image/png;base64"), std::nullopt);
  EXPECT_EQ(decode_data_address("image/png;base64,QQ"), std::nullopt);
  EXPECT_EQ(decode_data_address("image/png;base64,QQ=="), "A");
  EXPECT_EQ(decode_data_address("image/png;base64,QQ==QQ=="), std::nullopt);
}

TEST(InlineIcon, SizeLimitsAtTheirEdges) {
  auto gif_of = [&](std::size_t n) { return kGif + std::string(n - kGif.size(), 'x'); };
  // The decoded payload: 65,536 bytes pass, 65,537 do not (percent-decoded, base64 alike).
  auto at_limit = decode_inline_icon("data:," + gif_of(kMaxIconBytes));
  ASSERT_TRUE(at_limit.has_value());
  EXPECT_EQ(at_limit->type, "image/gif");
  EXPECT_EQ(at_limit->bytes.size(), kMaxIconBytes);
  EXPECT_FALSE(decode_inline_icon("data:," + gif_of(kMaxIconBytes + 1)).has_value());
  EXPECT_TRUE(decode_inline_icon("data:image/gif;base64," + b64(gif_of(kMaxIconBytes))).has_value());
  EXPECT_FALSE(decode_inline_icon("data:image/gif;base64," + b64(gif_of(kMaxIconBytes + 1))).has_value());

  // The rebuilt address: "data:image/gif;base64," is 22 bytes; 24,561 payload bytes give 32,748 base64
  // characters, 32,770 bytes in all.
  InlineIcon icon{"image/gif", gif_of(24'561)};
  EXPECT_FALSE(icon_address(icon).has_value());
  icon.bytes.resize(24'558);  // 32,744 + 22 = 32,766
  ASSERT_TRUE(icon_address(icon).has_value());
  EXPECT_EQ(icon_address(icon)->size(), 32'766u);
  // With the same 32,744 base64 characters: "image/jpeg" makes 32,767 bytes, "image/x-icon" 32,769.
  InlineIcon edge{"image/jpeg", gif_of(24'558)};
  ASSERT_TRUE(icon_address(edge).has_value());
  EXPECT_EQ(icon_address(edge)->size(), 32'767u);
  edge.type = "image/x-icon";
  EXPECT_FALSE(icon_address(edge).has_value());
}

}  // namespace
}  // namespace quorvel::verdict
