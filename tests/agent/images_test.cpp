// Screenshots within their budgets, on generated PNGs: the unchanged answer passed through as received,
// resizing into the box, the byte-budget loop that only ever shrinks, and the refusals; the encoders.
#include <gtest/gtest.h>

#include "agent/images.h"
#include "base/base64.h"
#include "image/png.h"

namespace quorvel::agent {
namespace {

// A PNG of `width` x `height`; `noisy` makes it compress badly.
std::string png_base64(int width, int height, bool noisy = false) {
  image::Rgba8 img{width, height, std::vector<uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  uint32_t seed = 12345;
  for (std::size_t i = 0; i < img.pixels.size(); ++i) {
    seed = seed * 1103515245 + 12345;
    img.pixels[i] = noisy ? static_cast<uint8_t>(seed >> 16) : static_cast<uint8_t>((i / 4) % 251);
    if (i % 4 == 3) img.pixels[i] = 255;
  }
  auto png = image::encode_png(img);
  EXPECT_TRUE(png.has_value());
  return base::base64_encode(*png);
}

base::json answer(std::string data) { return base::json{{"data", std::move(data)}, {"format", "png"}}; }

TEST(FitScreenshot, PassesSmallImagesThroughAndResizesLargeOnes) {
  const std::string small = png_base64(300, 200);
  auto same = fit_screenshot(answer(small), base::json::object());
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["data"], small) << "the text received, unchanged";
  EXPECT_EQ((*same)["scaled"], false);
  EXPECT_EQ((*same)["width"], 300);
  EXPECT_FALSE(same->contains("original_width"));

  auto big = fit_screenshot(answer(png_base64(3200, 2000)), {{"max_width", nullptr}});
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ((*big)["width"], 1600);
  EXPECT_EQ((*big)["height"], 1000);
  EXPECT_EQ((*big)["scaled"], true);
  EXPECT_EQ((*big)["original_width"], 3200);
  EXPECT_EQ((*big)["original_height"], 2000);
  auto decoded = image::decode_png(*base::base64_decode((*big)["data"].get<std::string>()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 1600);
  EXPECT_EQ((*big)["bytes"], base::base64_decode((*big)["data"].get<std::string>())->size());
}

TEST(FitScreenshot, OverTheByteBudgetOnlyShrinks) {
  // 1,000 x 800 of noise is about 3 MB: inside an 8,192 box, over a 1 MB budget. It is never enlarged.
  auto fitted = fit_screenshot(answer(png_base64(1000, 800, true)),
                               {{"max_width", 8192}, {"max_height", 8192}, {"max_bytes", 1048576}});
  ASSERT_TRUE(fitted) << fitted.error();
  EXPECT_LE((*fitted)["width"].get<int>(), 1000);
  EXPECT_LE((*fitted)["height"].get<int>(), 800);
  EXPECT_LE((*fitted)["bytes"].get<int>(), 1048576);
  EXPECT_EQ((*fitted)["scaled"], true);
  EXPECT_EQ((*fitted)["original_width"], 1000);
}

TEST(FitScreenshot, Refusals) {
  std::vector<uint8_t> header = *base::base64_decode(png_base64(10, 10));
  header[16] = header[17] = header[18] = header[19] = 0;  // width 0
  const std::pair<base::json, std::string> cases[] = {
      {{{"max_width", 255}}, "max_width must be 256 to 8192"},
      {{{"max_width", 8193}}, "max_width must be 256 to 8192"},
      {{{"max_height", 300.5}}, "max_height must be 256 to 8192"},
      {{{"max_bytes", "big"}}, "max_bytes must be 65536 to 8388608"},
  };
  for (const auto& [args, message] : cases) {
    auto r = fit_screenshot(answer(png_base64(10, 10)), args);
    EXPECT_EQ(r ? std::string("answered") : r.error(), message) << args;
  }
  const std::pair<base::json, std::string> answers[] = {
      {base::json::object(), "The engine returned no PNG"},
      {answer("not base64!"), "Invalid screenshot encoding"},
      {answer("aGVsbG8gd29ybGQgaGVsbG8gd29ybGQh"), "Invalid PNG screenshot"},
      {answer(base::base64_encode(header)), "Screenshot pixel budget exceeded; capture a viewport instead"},
  };
  for (const auto& [given, message] : answers) {
    auto r = fit_screenshot(given, base::json::object());
    EXPECT_EQ(r ? std::string("answered") : r.error(), message) << given.dump().substr(0, 80);
  }
}

TEST(Base64, StandardPaddedRoundTripAndCanonicalForm) {
  const std::string text = "any carnal pleas+/";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), n);
    const std::string encoded = base::base64_encode(bytes);
    EXPECT_EQ(encoded.size() % 4, 0u);
    auto back = base::base64_decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(std::string(back->begin(), back->end()), text.substr(0, n));
  }
  EXPECT_EQ(base::base64_encode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("\xfb\xff"), 2)), "+/8=");
  for (const char* bad : {"YQ", "YR==", "Y===", "YQ=a", "-_8="}) EXPECT_FALSE(base::base64_decode(bad)) << bad;
}

// A stitched page is encoded band by band while its tiles arrive: the bytes must be those of one encoding
// of the finished image, and a writer that gives too many or too few rows is told so.
TEST(PngRowEncoder, BandsEncodeToTheSameBytesAsTheWholeImage) {
  image::Rgba8 img{37, 29, std::vector<uint8_t>(37 * 29 * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
  auto whole = image::encode_png(img);
  ASSERT_TRUE(whole) << whole.error().message;

  image::PngRowEncoder banded(37, 29);
  int row = 0;
  for (int band : {1, 0, 10, 17, 1}) {
    ASSERT_TRUE(banded.write_rows(img.pixels.data() + static_cast<std::size_t>(row) * 37 * 4, band));
    row += band;
  }
  auto png = banded.finish();
  ASSERT_TRUE(png) << png.error().message;
  EXPECT_EQ(*png, *whole);
  auto back = image::decode_png(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, img.pixels);
  EXPECT_FALSE(banded.finish()) << "finished once";

  image::PngRowEncoder short_of_rows(37, 29);
  ASSERT_TRUE(short_of_rows.write_rows(img.pixels.data(), 28));
  EXPECT_FALSE(short_of_rows.write_rows(img.pixels.data(), 2)) << "more rows than the image holds";
  EXPECT_FALSE(short_of_rows.finish()) << "a row is missing";
  EXPECT_FALSE(image::PngRowEncoder(0, 5).finish());
}

// A page capture's fast encoding, read back by libpng: the same pixels whatever the number of bands its rows
// were deflated in (one band for a small image, several joined for a page), RGB only when nothing shows
// through.
TEST(PngFastEncoder, DecodesToThePixelsInRgbOrRgba) {
  struct Case {
    int width, height;
    bool translucent_pixel;  // the last one: the whole image is looked at before it is called opaque
  } cases[] = {{1, 1, false}, {1, 1, true}, {3, 2000, false}, {1259, 800, false}, {1000, 700, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.translucent_pixel ? " translucent" : ""));
    image::Rgba8 img{c.width, c.height, std::vector<uint8_t>(static_cast<std::size_t>(c.width) * c.height * 4)};
    uint32_t seed = 7;
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
      seed = seed * 1103515245 + 12345;
      // Runs of one colour with noise between them, as text on a page gives.
      img.pixels[i] = (i / 4) % 97 < 60 ? static_cast<uint8_t>(i % 4 == 2 ? 40 : 230) : static_cast<uint8_t>(seed >> 16);
      if (i % 4 == 3) img.pixels[i] = 255;
    }
    if (c.translucent_pixel) img.pixels.back() = 128;
    auto png = image::encode_png_fast(img);
    ASSERT_TRUE(png) << png.error().message;
    auto size = image::png_header_size(*png);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, static_cast<uint32_t>(c.width));
    EXPECT_EQ(size->height, static_cast<uint32_t>(c.height));
    EXPECT_EQ((*png)[25], c.translucent_pixel ? 6 : 2) << "colour type";
    auto back = image::decode_png(*png);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->pixels, img.pixels);
  }
  EXPECT_FALSE(image::encode_png_fast(image::Rgba8{0, 4, {}}));
  EXPECT_FALSE(image::encode_png_fast(image::Rgba8{2, 2, std::vector<uint8_t>(15)}));
}

}  // namespace
}  // namespace quorvel::agent
